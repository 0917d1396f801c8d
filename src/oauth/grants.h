// The token grants as logic over the HTTP seam: refresh (RFC 6749 6),
// client credentials (4.4, the secret in the form), the device
// authorization grant (RFC 8628) and the authorization code with PKCE
// (RFC 7636) over a loopback redirect (RFC 8252). Each gives the issued
// tokens or the failure; none of them stores anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "oauth/oauth_failure.h"
#include "oauth/provider.h"
#include "oauth/token_response.h"
#include "platform/http_client.h"
#include "platform/loopback_listener.h"

namespace tessiva::oauth {

// What the grants reach outside: the HTTP client, the clock, the wait
// between polls and the console (each line shown at once, before any wait).
struct OAuthEnvironment {
  platform::HttpClient& http;
  std::function<std::int64_t()> now;  // seconds since 1970
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void(const std::string&)> say;
};

// The system's clock, a real wait, and `say` for the lines.
OAuthEnvironment SystemEnvironment(platform::HttpClient& http, std::function<void(const std::string&)> say);

using GrantResult = std::variant<IssuedTokens, OAuthFailure>;

// The longest a login by device or browser is waited for.
inline constexpr std::chrono::seconds kMostSetupWait{15 * 60};

GrantResult RefreshGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints, OAuthEnvironment& env,
                         std::string_view refresh_token);
GrantResult ClientCredentialsGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints,
                                   OAuthEnvironment& env);
// Shows the verification address and the user code, then polls at the
// interval until the user agreed, declined or the code expired (at most
// kMostSetupWait).
GrantResult DeviceGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints, OAuthEnvironment& env);
// Shows the address to open, takes the one redirect to `listener`, checks
// its state and exchanges the code.
GrantResult AuthorizationCodeGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints,
                                   OAuthEnvironment& env, platform::LoopbackListener& listener,
                                   std::chrono::seconds wait = kMostSetupWait);

// The value of `name` in a redirect's request target ("/?code=...&state=..."),
// percent-decoded; none where the query has no such field.
std::optional<platform::SecretString> RedirectQueryValue(std::string_view target, std::string_view name);

// The parts of PKCE, for the tests: a verifier of 43 characters, and its
// S256 challenge.
std::string PkceVerifier();
std::string PkceChallenge(std::string_view verifier);

}  // namespace tessiva::oauth
