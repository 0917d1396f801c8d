// Without the HTTP library there is no token: the line names what to
// install, and the exit status is that of a setup that cannot work.
#include <gtest/gtest.h>

#include "oauth/grants.h"
#include "oauth/oauth_failure.h"
#include "oauth/provider.h"

namespace tessiva::oauth {
namespace {

// Runs the client credentials grant over an HTTP client whose requests all fail as if the shared
// library could not be loaded, and follows that failure to the console. PostForm and Get both
// return the same kLibraryMissing failure. ClientCredentialsGrant has to turn it into an
// OAuthFailure of kind kNoHttpLibrary, from which the exit code and the line are then derived.
class NoLibraryHttpClient final : public platform::HttpClient {
 public:
  platform::HttpResult PostForm(const std::string&, const std::vector<platform::HttpField>&) override { return Missing(); }
  platform::HttpResult Get(const std::string&) override { return Missing(); }

 private:
  static platform::HttpResult Missing() {
    return platform::HttpFailure{platform::HttpFailureKind::kLibraryMissing,
                                 "libcurl.so.4: cannot open shared object file: No such file or directory"};
  }
};

TEST(HttpLibraryTest, MissingLibraryIsAFailureThatNamesThePackage) {
  OAuthSettings settings;
  settings.provider = OAuthProvider::kCustom;
  settings.login = "ich@example.com";
  settings.client_id = "daemon-app";
  settings.client_secret = platform::SecretString("daemon-secret");
  settings.scope = "smtp";
  // A custom provider resolves only with both a token URL and a scope. The address is never
  // contacted, since the stub answers every request.
  settings.token_url = "https://127.0.0.1:1/token";
  const auto endpoints = ResolveEndpoints(settings);
  ASSERT_TRUE(std::holds_alternative<OAuthEndpoints>(endpoints));
  NoLibraryHttpClient http;
  // The clock stands still and the sleep returns at once, so the result depends neither on the
  // time of day nor on waiting.
  OAuthEnvironment env{http, [] { return std::int64_t{1'800'000'000}; }, [](std::chrono::seconds) {},
                       [](const std::string&) {}};
  const GrantResult result = ClientCredentialsGrant(settings, std::get<OAuthEndpoints>(endpoints), env);
  ASSERT_TRUE(std::holds_alternative<OAuthFailure>(result));
  const OAuthFailure& failure = std::get<OAuthFailure>(result);
  EXPECT_EQ(failure.kind, OAuthFailureKind::kNoHttpLibrary);
  EXPECT_EQ(OAuthExitCode(failure), 69);
  // The client's message follows the last colon unchanged, so the loader's own reason stays
  // readable.
  EXPECT_EQ(OAuthFailureLine(failure),
            "> Fehler: Für OAuth fehlt die Bibliothek libcurl.so.4; das Paket libcurl4 installieren: "
            "libcurl.so.4: cannot open shared object file: No such file or directory");
}

}  // namespace
}  // namespace tessiva::oauth
