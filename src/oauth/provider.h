// The providers' endpoints and scopes as data, and the settings an OAuth
// login is made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "oauth/oauth_failure.h"
#include "platform/secret_string.h"

namespace tessiva::oauth {

enum class OAuthProvider { kMicrosoft, kGoogle, kCustom };

// "microsoft", "google", "custom", in any case.
std::optional<OAuthProvider> ParseOAuthProvider(std::string_view name);

struct OAuthSettings {
  OAuthProvider provider = OAuthProvider::kCustom;
  std::string login;  // the mailbox; names the account's token file
  std::string client_id;
  platform::SecretString client_secret;  // empty: a public client
  std::string tenant;                    // Microsoft; empty: "common"
  // Overrides of the preset; required for "custom" (scope, token URL).
  std::string scope;
  std::string token_url;
  std::string device_url;
  std::string auth_url;
  std::string ca_file;  // trusted beside the system's roots at the endpoints
};

struct OAuthEndpoints {
  std::string name;        // for the console's lines: "Microsoft", "Google", the host
  std::string token_url;
  std::string device_url;  // empty: no device flow (Google's mail scope)
  std::string auth_url;    // empty: no browser flow
  std::string scope;       // what a user's login asks for
  std::string app_scope;   // what client credentials ask for
};

// The preset with the settings' overrides, checked.
std::variant<OAuthEndpoints, OAuthFailure> ResolveEndpoints(const OAuthSettings& settings);

// The account's token file name: provider (and the token endpoint's
// host for "custom") and login, any byte but letters,
// digits and "._-@" as %XX.
std::string TokenFileName(const OAuthSettings& settings);

}  // namespace tessiva::oauth
