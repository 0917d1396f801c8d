// The token lifecycle for one account: the access token for this run, and
// the one-time setup that saves the first refresh token.
//
// Every day: the stored access token while it has more than five minutes
// left; else one renewed with the stored refresh token (a rotated refresh
// token saved before anything else happens); else, where a client secret
// is given and no refresh token is stored, one by client credentials. All
// of it under the account's lock, so that two runs renewing at once renew
// once: the second finds what the first saved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "oauth/grants.h"
#include "oauth/oauth_failure.h"
#include "oauth/provider.h"
#include "platform/loopback_listener.h"
#include "platform/secret_string.h"
#include "platform/token_store.h"

namespace tessiva::oauth {

// A token with less left than this is renewed before it is used.
inline constexpr std::int64_t kLeastSecondsLeft = 5 * 60;

std::variant<platform::SecretString, OAuthFailure> CurrentAccessToken(const OAuthSettings& settings,
                                                                      const platform::TokenStore& store,
                                                                      OAuthEnvironment& env);

// /OAUTHSETUP: the device flow where the provider has one, else the
// browser with a loopback redirect (`listener` made when needed); the
// tokens saved. Nothing when saved.
using MakeListener = std::function<std::unique_ptr<platform::LoopbackListener>()>;
std::optional<OAuthFailure> SetUpOAuth(const OAuthSettings& settings, const platform::TokenStore& store,
                                       OAuthEnvironment& env, const MakeListener& listener);

// The account's store in the user's folder.
std::variant<platform::TokenStore, OAuthFailure> DefaultTokenStore(const OAuthSettings& settings);

}  // namespace tessiva::oauth
