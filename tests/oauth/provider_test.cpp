// The presets, their overrides and the account's file name.
#include "oauth/provider.h"

#include <gtest/gtest.h>

#include "oauth/oauth_failure.h"

namespace tessiva::oauth {
namespace {

// Checks how settings become endpoints or a refusal, how an account gets its file name, and how a
// failure becomes a console line and an exit code. Settings supplies the client ID and login that
// the provider tests start from; each test then sets or clears the fields it is about. Resolved
// unwraps the successful result, while the refusal test calls ResolveEndpoints itself to look at
// the failure.
OAuthSettings Settings(OAuthProvider provider) {
  OAuthSettings settings;
  settings.provider = provider;
  settings.client_id = "client";
  settings.login = "ich@example.com";
  return settings;
}

// For settings that are expected to resolve. A failure is recorded with its line, and empty
// endpoints are returned, so the test goes on to its comparisons where std::get would throw.
OAuthEndpoints Resolved(const OAuthSettings& settings) {
  auto result = ResolveEndpoints(settings);
  if (const auto* failure = std::get_if<OAuthFailure>(&result)) {
    ADD_FAILURE() << OAuthFailureLine(*failure);
    return {};
  }
  return std::get<OAuthEndpoints>(result);
}

TEST(OAuthProviderTest, Presets) {
  const OAuthEndpoints microsoft = Resolved(Settings(OAuthProvider::kMicrosoft));
  EXPECT_EQ(microsoft.name, "Microsoft");
  EXPECT_EQ(microsoft.token_url, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(microsoft.device_url, "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
  EXPECT_EQ(microsoft.scope, "https://outlook.office.com/SMTP.Send offline_access");
  // Microsoft needs two scopes. A user's login asks for offline_access to get a refresh token; the
  // client credentials grant has no user and takes a /.default scope.
  EXPECT_EQ(microsoft.app_scope, "https://outlook.office365.com/.default");

  OAuthSettings consumers = Settings(OAuthProvider::kMicrosoft);
  // The tenant takes the place of "common" in the URL's path.
  consumers.tenant = "consumers";
  EXPECT_EQ(Resolved(consumers).token_url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/token");

  const OAuthEndpoints google = Resolved(Settings(OAuthProvider::kGoogle));
  EXPECT_EQ(google.token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(google.auth_url, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(google.scope, "https://mail.google.com/");
  EXPECT_EQ(google.device_url, "");  // the browser, not the device flow

  OAuthSettings custom = Settings(OAuthProvider::kCustom);
  custom.token_url = "https://id.example.org:8443/token";
  custom.scope = "smtp";
  const OAuthEndpoints own = Resolved(custom);
  // A custom provider has no name of its own, so the token URL's host serves as one, without the
  // port 8443.
  EXPECT_EQ(own.name, "id.example.org");
  EXPECT_EQ(own.scope, "smtp");
  // With a single scope setting, both scopes get the same value.
  EXPECT_EQ(own.app_scope, "smtp");

  // Case is ignored. An unknown name gives nullopt and does not fall back to a preset.
  EXPECT_EQ(ParseOAuthProvider("Microsoft"), OAuthProvider::kMicrosoft);
  EXPECT_EQ(ParseOAuthProvider("GOOGLE"), OAuthProvider::kGoogle);
  EXPECT_EQ(ParseOAuthProvider("custom"), OAuthProvider::kCustom);
  EXPECT_EQ(ParseOAuthProvider("yahoo"), std::nullopt);
}

// Each case spoils one thing in settings that would otherwise resolve, so the refusal can be put
// down to that one field.
TEST(OAuthProviderTest, SettingsRefused) {
  struct Case {
    const char* name;
    OAuthSettings settings;
  };
  OAuthSettings no_client = Settings(OAuthProvider::kGoogle);
  no_client.client_id.clear();
  OAuthSettings no_login = Settings(OAuthProvider::kGoogle);
  no_login.login.clear();
  OAuthSettings custom_without_url = Settings(OAuthProvider::kCustom);
  custom_without_url.scope = "smtp";
  OAuthSettings custom_without_scope = Settings(OAuthProvider::kCustom);
  custom_without_scope.token_url = "https://id.example.org/token";
  OAuthSettings plain_http = Settings(OAuthProvider::kCustom);
  // Token requests carry secrets, so a URL without TLS is refused.
  plain_http.token_url = "http://id.example.org/token";
  plain_http.scope = "smtp";
  OAuthSettings odd_tenant = Settings(OAuthProvider::kMicrosoft);
  // The tenant is placed in the URL's path. The slashes, the dots and the question mark in this
  // one would change the path and start a query.
  odd_tenant.tenant = "common/../x?y=";
  Case cases[] = {{"no client id", no_client}, {"no login", no_login}, {"custom without a URL", custom_without_url},
                  {"custom without a scope", custom_without_scope}, {"http", plain_http},
                  {"a tenant that changes the URL", odd_tenant}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ResolveEndpoints(c.settings);
    ASSERT_TRUE(std::holds_alternative<OAuthFailure>(result));
    EXPECT_EQ(std::get<OAuthFailure>(result).kind, OAuthFailureKind::kSettings);
    EXPECT_EQ(OAuthExitCode(std::get<OAuthFailure>(result)), 64);
  }
}

TEST(OAuthProviderTest, TokenFileNames) {
  OAuthSettings settings = Settings(OAuthProvider::kMicrosoft);
  EXPECT_EQ(TokenFileName(settings), "microsoft_ich@example.com");
  settings.login = "../a b/\xC3\xA4";  // UTF-8, the login's form inside
  // Each byte that does not fit a file name becomes a percent sign and two hex digits: the slash
  // %2F, the space %20, and the two bytes of the umlaut %C3%A4. The dots may stay, because without
  // a slash they cannot lead to another directory.
  EXPECT_EQ(TokenFileName(settings), "microsoft_..%2Fa%20b%2F%C3%A4");
  OAuthSettings custom = Settings(OAuthProvider::kCustom);
  custom.token_url = "https://id.example.org/token";
  // The host is part of the name, so the same login at two custom providers on different hosts
  // gets two files.
  EXPECT_EQ(TokenFileName(custom), "custom_id.example.org_ich@example.com");
}

// The provider name is the same throughout, so the lines differ only by kind and detail. A
// rejected login or client ends with 77, an unreachable service with 75, an unusable answer or
// untrusted certificate with 69, and an unsafe store with 64.
TEST(OAuthFailureTest, LinesAndExitCodes) {
  struct Case {
    OAuthFailureKind kind;
    // Not shown for each kind: the kRevoked line leaves "invalid_grant" out and says what to do.
    // An empty detail, as for the certificate, leaves no colon behind.
    std::string detail;
    std::string line;
    int code;
  };
  const std::vector<Case> cases = {
      {OAuthFailureKind::kRevoked, "invalid_grant",
       "> Fehler: Die OAuth-Anmeldung bei Microsoft ist abgelaufen oder widerrufen; einmal /OAUTHSETUP ausführen", 77},
      {OAuthFailureKind::kClientRejected, "invalid_client (AADSTS7000215: Invalid client secret)",
       "> Fehler: Microsoft lehnt die OAuth-Anwendung (Client-ID oder Client-Secret) ab: invalid_client "
       "(AADSTS7000215: Invalid client secret)",
       77},
      {OAuthFailureKind::kUnreachable, "HTTP 503", "> Fehler: Der Anmeldedienst von Microsoft ist nicht erreichbar: HTTP 503",
       75},
      {OAuthFailureKind::kBadResponse, "no access_token",
       "> Fehler: Die Antwort des Anmeldedienstes von Microsoft ist unbrauchbar: no access_token", 69},
      {OAuthFailureKind::kUntrustedCertificate, "",
       "> Fehler: Dem Zertifikat des Anmeldedienstes von Microsoft wird nicht vertraut", 69},
      {OAuthFailureKind::kStoreUnsafe, "x", "> Fehler: Der Token-Speicher ist nicht sicher und wird nicht benutzt: x", 64},
  };
  for (const Case& c : cases) {
    const OAuthFailure failure{c.kind, "Microsoft", c.detail};
    EXPECT_EQ(OAuthFailureLine(failure), c.line);
    EXPECT_EQ(OAuthExitCode(failure), c.code);
  }
}

}  // namespace
}  // namespace tessiva::oauth
