// The grants and the token lifecycle against a real authorization server
// (authlib over HTTPS, tests/oauth/authorization_server.py). The clock is
// the test's: the waits between polls are recorded, not slept.
#include "oauth/grants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "oauth/access_token.h"
#include "oauth/authorization_server.h"
#include "oauth/token_response.h"
#include "support/host_python.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::oauth {
namespace {

using platform::SecretString;
using test::AuthorizationServer;
using test::AuthorizationServerOptions;

// Counts the requests it passes on.
class CountingHttpClient final : public platform::HttpClient {
 public:
  explicit CountingHttpClient(std::unique_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {}
  platform::HttpResult PostForm(const std::string& url, const std::vector<platform::HttpField>& fields) override {
    // Counted before it is passed on, so a request that fails counts as well.
    ++requests;
    return inner_->PostForm(url, fields);
  }
  platform::HttpResult Get(const std::string& url) override {
    ++requests;
    return inner_->Get(url);
  }
  std::atomic<int> requests = 0;

 private:
  std::unique_ptr<platform::HttpClient> inner_;
};

// The grants' world: the server's client, a clock that moves only when
// the grant waits, and the lines it shows.
struct World {
  // The callbacks in env capture this, and env uses http, so a World has to stay where it was
  // built for as long as a grant uses its env. env is declared last because members are
  // initialised in the order of declaration: by then the client, the clock and the lists exist.
  explicit World(std::unique_ptr<platform::HttpClient> client)
      : http(std::move(client)),
        env{http,
            [this] { return now.load(); },
            [this](std::chrono::seconds wait) {
              // Nothing sleeps here: the wait is noted and the clock jumps by it. Waits of 5, 10
              // and 10 seconds move now by 25 and take no real time.
              waits.push_back(wait.count());
              now += wait.count();
            },
            [this](const std::string& line) {
              // on_line is called with the mutex still held, on the thread that shows the line. A
              // hook must not show a line through the same env, since it would lock the mutex a
              // second time, and it has to return before the grant can go on.
              std::lock_guard<std::mutex> guard(mutex);
              lines.push_back(line);
              if (on_line) on_line(line);
            }} {}

  CountingHttpClient http;
  std::atomic<std::int64_t> now = 1'800'000'000;
  std::vector<std::int64_t> waits;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> on_line;
  OAuthEnvironment env;
};

// All three addresses point at the running server by the name localhost, which is why the lines
// shown to the user say "bei localhost". No client secret is set; tests of daemon-app add it
// themselves.
OAuthSettings Settings(const AuthorizationServer& server, std::string client = "public-app") {
  OAuthSettings settings;
  settings.provider = OAuthProvider::kCustom;
  settings.login = "ich@example.com";
  settings.client_id = std::move(client);
  settings.scope = "smtp offline_access";
  settings.token_url = server.Url("/token");
  settings.device_url = server.Url("/devicecode");
  settings.auth_url = server.Url("/authorize");
  return settings;
}

// std::get throws if the settings do not resolve to endpoints, which ends the test with an
// exception.
OAuthEndpoints Endpoints(const OAuthSettings& settings) { return std::get<OAuthEndpoints>(ResolveEndpoints(settings)); }

// A failure is reported with its own line, but the test is not stopped: the caller gets empty
// tokens and has to check them where later steps depend on them. The result comes by value so that
// the tokens can be moved out.
IssuedTokens Tokens(GrantResult result) {
  if (const auto* failure = std::get_if<OAuthFailure>(&result)) {
    ADD_FAILURE() << OAuthFailureLine(*failure);
    return {};
  }
  return std::move(std::get<IssuedTokens>(result));
}

// The counterpart of Tokens: unexpected tokens are reported without being printed, and a default
// failure lets the caller go on to its own checks.
OAuthFailure Failure(const GrantResult& result) {
  if (const auto* failure = std::get_if<OAuthFailure>(&result)) return *failure;
  ADD_FAILURE() << "tokens where a failure was expected";
  return {};
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class OAuthServerTest : public ::testing::Test {
 protected:
  // The skip has to happen in SetUp: GoogleTest does not run the test body after a skip or a fatal
  // failure there, so no test tries to start a server that cannot run. With CI set the missing
  // server is a failure instead of a skip.
  void SetUp() override { TESSIVA_SKIP_WITHOUT_AUTHORIZATION_SERVER(); }
};

TEST_F(OAuthServerTest, DeviceGrantPollsAtTheIntervalSlowsDownOnceAndIsApproved) {
  AuthorizationServer server;  // approved at the third poll, slow_down at the first
  World world(server.Client());
  const OAuthSettings settings = Settings(server);
  const IssuedTokens tokens = Tokens(DeviceGrant(settings, Endpoints(settings), world.env));
  ASSERT_FALSE(tokens.access_token.Empty());
  EXPECT_FALSE(tokens.refresh_token.Empty());
  EXPECT_EQ(tokens.expires_in, 3600);
  // The interval, then five seconds more after slow_down, for every poll after it.
  EXPECT_EQ(world.waits, (std::vector<std::int64_t>{5, 10, 10}));
  // One line for the whole grant, although it polls three times.
  ASSERT_EQ(world.lines.size(), 1u);
  EXPECT_TRUE(world.lines[0].starts_with("Zur Anmeldung bei localhost im Browser https://127.0.0.1:" + std::to_string(server.Port()) + "/device" +
                                         " öffnen und den Code "))
      << world.lines[0];
  EXPECT_TRUE(world.lines[0].ends_with(" eingeben")) << world.lines[0];
  const test::AuthorizationServerState state = server.State();
  // Three waits and three polls: the grant waits before each poll, the first included.
  EXPECT_EQ(state.device_polls, 3);
  EXPECT_TRUE(Contains(state.access_tokens, tokens.access_token.View()));
  EXPECT_TRUE(Contains(state.valid_refresh_tokens, tokens.refresh_token.View()));
}

TEST_F(OAuthServerTest, DeviceGrantDeniedAndExpired) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  // With approval out of reach and slow_down off, the control calls below alone decide how each
  // grant ends.
  options.approve_after = 100;
  AuthorizationServer server(options);
  const OAuthSettings settings = Settings(server);
  {
    World world(server.Client());
    server.Control("deny");
    const OAuthFailure failure = Failure(DeviceGrant(settings, Endpoints(settings), world.env));
    EXPECT_EQ(failure.kind, OAuthFailureKind::kAccessDenied);
    EXPECT_EQ(OAuthExitCode(failure), 77);
  }
  {
    World world(server.Client());
    server.Control("expire");  // expired after its first poll
    const OAuthFailure failure = Failure(DeviceGrant(settings, Endpoints(settings), world.env));
    EXPECT_EQ(failure.kind, OAuthFailureKind::kExpiredCode);
    // One poll is answered as still pending and the second as expired, each after its own wait.
    EXPECT_EQ(world.waits.size(), 2u);
  }
}

TEST_F(OAuthServerTest, DeviceGrantGivesUpAtTheCodesLifetime) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  options.approve_after = 1000;
  // The long interval makes the limit show after few polls: three waits of 300 s are exactly the
  // 900 s of 15 minutes, and a fourth would go beyond them. Approval at poll 1000 cannot come
  // first.
  options.interval = 300;
  AuthorizationServer server(options);
  World world(server.Client());
  const OAuthSettings settings = Settings(server);
  // authlib's codes last 1800 s; the wait stops at 15 minutes.
  const OAuthFailure failure = Failure(DeviceGrant(settings, Endpoints(settings), world.env));
  EXPECT_EQ(failure.kind, OAuthFailureKind::kExpiredCode);
  EXPECT_EQ(world.waits, (std::vector<std::int64_t>{300, 300, 300}));
}

TEST_F(OAuthServerTest, ClientCredentialsAndARejectedSecret) {
  AuthorizationServer server;
  World world(server.Client());
  OAuthSettings settings = Settings(server, "daemon-app");
  settings.client_secret = SecretString("daemon-secret");
  const IssuedTokens tokens = Tokens(ClientCredentialsGrant(settings, Endpoints(settings), world.env));
  EXPECT_TRUE(Contains(server.State().access_tokens, tokens.access_token.View()));
  // This grant brings no refresh token; a new access token has to be asked for with the secret
  // again.
  EXPECT_TRUE(tokens.refresh_token.Empty());

  settings.client_secret = SecretString("wrong");
  const OAuthFailure failure = Failure(ClientCredentialsGrant(settings, Endpoints(settings), world.env));
  EXPECT_EQ(failure.kind, OAuthFailureKind::kClientRejected);
  EXPECT_EQ(OAuthExitCode(failure), 77);
  // The detail keeps the server's own error code for diagnosis, while the line for the user must
  // not repeat the secret that was sent.
  EXPECT_NE(failure.detail.find("invalid_client"), std::string::npos) << failure.detail;
  EXPECT_EQ(OAuthFailureLine(failure).find("wrong"), std::string::npos);
}

TEST_F(OAuthServerTest, BrowserLoginWithPkceOverTheLoopbackRedirect) {
  AuthorizationServer server;
  World world(server.Client());
  const OAuthSettings settings = Settings(server);
  test::HostFolder browser_folder;
  // Declared outside the hook, so that the browser's process object lives on after the hook
  // returns and the grant waits for the redirect.
  std::unique_ptr<test::HostPython> browser;
  // The scripted browser follows the printed address as a user would.
  const std::string prefix = "Zur Anmeldung bei localhost diese Adresse im Browser öffnen: ";
  world.on_line = [&](const std::string& line) {
    // A failed ASSERT in a lambda leaves only the lambda. The browser is then not started, and the
    // grant below ends without a redirect.
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    browser = std::make_unique<test::HostPython>(
        "../oauth/browser.py",
        std::vector<std::string>{"--url", line.substr(prefix.size()), "--ca",
                                 test::TestCertificates::Get().Host("ca.pem"), "--out", browser_folder.Host("page")},
        browser_folder.Host("browser.log"));
  };
  // The listener exists before the grant starts, so its port can go into the redirect address that
  // the printed line carries and that the browser is later sent to.
  platform::LoopbackListener listener;
  const IssuedTokens tokens =
      Tokens(AuthorizationCodeGrant(settings, Endpoints(settings), world.env, listener, std::chrono::seconds(60)));
  EXPECT_TRUE(Contains(server.State().access_tokens, tokens.access_token.View()));
  EXPECT_FALSE(tokens.refresh_token.Empty());
  ASSERT_EQ(world.lines.size(), 1u);
  EXPECT_NE(world.lines[0].find("code_challenge_method=S256"), std::string::npos);
  // The redirect address is a query value inside the printed address, so its colons and slashes
  // have to appear percent-encoded.
  EXPECT_NE(world.lines[0].find("redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(listener.Port())),
            std::string::npos);
  // What the browser showed: the short page, at the loopback address.
  const std::filesystem::path page = browser_folder.Local("page");
  // The grant may return before the browser has written its page. The loop gives it up to 3000
  // times 10 ms, about 30 seconds of real time, and the checks below fail if the page is still
  // missing.
  for (int i = 0; i < 3000 && !std::filesystem::exists(page); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string shown = test::ReadFileBytes(page);
  EXPECT_TRUE(shown.starts_with("200 http://127.0.0.1:" + std::to_string(listener.Port()) + "/?code=")) << shown;
  EXPECT_NE(shown.find("Die Anmeldung ist angekommen"), std::string::npos) << shown;
}

TEST_F(OAuthServerTest, ARedirectWithAnotherStateIsRefused) {
  AuthorizationServer server;
  World world(server.Client());
  const OAuthSettings settings = Settings(server);
  platform::LoopbackListener listener;
  test::HostFolder folder;
  std::unique_ptr<test::HostPython> browser;
  // The printed address is ignored on purpose: the browser goes to the listener with a code the
  // authorization server never issued and a state the grant did not choose.
  world.on_line = [&](const std::string&) {
    // Straight to the redirect, with a state of its own.
    const std::string forged = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/?code=stolen&state=forged";
    browser = std::make_unique<test::HostPython>(
        "../oauth/browser.py",
        std::vector<std::string>{"--url", forged, "--ca", test::TestCertificates::Get().Host("ca.pem"), "--out",
                                 folder.Host("page")},
        folder.Host("browser.log"));
  };
  const OAuthFailure failure =
      Failure(AuthorizationCodeGrant(settings, Endpoints(settings), world.env, listener, std::chrono::seconds(60)));
  EXPECT_EQ(failure.kind, OAuthFailureKind::kBadResponse);
  // No token request at all shows that the state is compared before the code is exchanged, not
  // that the server turned the code down.
  EXPECT_EQ(server.State().token_requests, 0);
}

TEST_F(OAuthServerTest, ServerErrorsAndAnswersOfNoUse) {
  AuthorizationServer server;
  OAuthSettings settings = Settings(server, "daemon-app");
  settings.client_secret = SecretString("daemon-secret");
  struct Case {
    std::string status;
    std::string body;  // percent-encoded for the control's query
    OAuthFailureKind kind;
    int exit_code;
  };
  // The status comes before the body: a 500 counts as unreachable even with an OAuth error in it.
  // A 200 without a usable access token is a bad response, whether it is HTML or valid JSON. For
  // the 4xx answers with a body, the error code in it separates a rejected client (77) from other
  // errors (69).
  const Case cases[] = {
      {"503", "", OAuthFailureKind::kUnreachable, 75},
      {"500", "%7B%22error%22%3A%22server_error%22%7D", OAuthFailureKind::kUnreachable, 75},
      {"429", "", OAuthFailureKind::kUnreachable, 75},
      {"200", "%3Chtml%3Ebusy%3C%2Fhtml%3E", OAuthFailureKind::kBadResponse, 69},
      {"200", "%7B%22token_type%22%3A%22Bearer%22%7D", OAuthFailureKind::kBadResponse, 69},
      {"400", "%7B%22error%22%3A%22invalid_scope%22%7D", OAuthFailureKind::kOtherError, 69},
      {"401", "%7B%22error%22%3A%22unauthorized_client%22%7D", OAuthFailureKind::kClientRejected, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.body);
    // The answer is set anew before each case, so one server serves the whole table. The World is
    // new each time, which keeps waits and lines of one case out of the next.
    server.Control("answer?status=" + c.status + "&body=" + c.body);
    World world(server.Client());
    const OAuthFailure failure = Failure(ClientCredentialsGrant(settings, Endpoints(settings), world.env));
    EXPECT_EQ(failure.kind, c.kind) << OAuthFailureLine(failure);
    EXPECT_EQ(OAuthExitCode(failure), c.exit_code);
    // The secret was sent in each case, so each kind of failure line is checked for not containing
    // it.
    EXPECT_EQ(OAuthFailureLine(failure).find("daemon-secret"), std::string::npos);
  }
}

// ---- The lifecycle over the store -------------------------------------------

class OAuthLifecycleTest : public OAuthServerTest {
 protected:
  // A store set up through the device flow.
  void SetUpAccount(const AuthorizationServer& server) {
    // This World is gone when the setup ends. Tests build their own afterwards, with a request
    // count of zero and a clock they set relative to the stored expiry.
    World world(server.Client());
    settings_ = Settings(server);
    ASSERT_EQ(SetUpOAuth(settings_, store_, world.env, [] { return nullptr; }), std::nullopt);
    // Read back from the store and not taken from the grant, so record_ holds what a later run
    // would find. The ASSERTs here leave only this helper, not the test that calls it.
    record_ = Stored();
    ASSERT_FALSE(record_.refresh_token.Empty());
  }

  // A failed read, a store without a record and a text that does not parse all give an empty
  // record, so callers see them as empty tokens in their checks. The content is kept in a local
  // because the parsed view points into it.
  TokenRecord Stored() const {
    auto content = store_.Read();
    const auto* text = std::get_if<std::optional<SecretString>>(&content);
    if (!text || !*text) return {};
    return ParseTokenRecord((*text)->View()).value_or(TokenRecord{});
  }

  std::variant<SecretString, OAuthFailure> Current(World& world) const {
    return CurrentAccessToken(settings_, store_, world.env);
  }

  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it; it is also destroyed first, while the
  // folder still exists.
  platform::TokenStore store_{dir_ / "tessiva", "custom_account"};
  OAuthSettings settings_;
  TokenRecord record_;
};

TEST_F(OAuthLifecycleTest, AValidCachedTokenMakesNoRequest) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  // Approval at the first poll keeps the setup to a single wait; the polling itself is not the
  // subject of the lifecycle tests.
  options.approve_after = 1;
  AuthorizationServer server(options);
  SetUpAccount(server);
  World world(server.Client());
  // One second more than the least that must be left, so the cached token just still counts. The
  // next test takes one second less and gets a renewal.
  world.now = record_.expires_at - kLeastSecondsLeft - 1;
  const auto token = Current(world);
  ASSERT_TRUE(std::holds_alternative<SecretString>(token));
  EXPECT_EQ(std::get<SecretString>(token), record_.access_token);
  EXPECT_EQ(world.http.requests, 0);
}

TEST_F(OAuthLifecycleTest, AnExpiringTokenIsRenewedOnceAndTheRotatedRefreshTokenSaved) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  options.approve_after = 1;
  AuthorizationServer server(options);
  SetUpAccount(server);
  // The setup has already made token requests, so the renewal is measured as a difference from
  // here.
  const int requests_before = server.State().token_requests;
  World world(server.Client());
  world.now = record_.expires_at - kLeastSecondsLeft;  // five minutes left: renewed
  const auto token = Current(world);
  ASSERT_TRUE(std::holds_alternative<SecretString>(token));
  EXPECT_NE(std::get<SecretString>(token), record_.access_token);
  EXPECT_EQ(world.http.requests, 1);

  const test::AuthorizationServerState state = server.State();
  EXPECT_EQ(state.token_requests, requests_before + 1);
  EXPECT_EQ(state.grants.back(), "refresh_token");
  const TokenRecord saved = Stored();
  EXPECT_EQ(saved.access_token, std::get<SecretString>(token));
  // The clock has not moved during the renewal, since a refresh waits for nothing; the expiry is
  // therefore exactly the 3600 s of the server's answer after now.
  EXPECT_EQ(saved.expires_at, world.now + 3600);
  // The old refresh token is spent; the saved one is the server's new one.
  EXPECT_NE(saved.refresh_token, record_.refresh_token);
  // The list holds just the saved token. Had the old one been kept in the store, the next renewal
  // would present a token that the server no longer accepts.
  EXPECT_EQ(state.valid_refresh_tokens, std::vector<std::string>{std::string(saved.refresh_token.View())});

  // The next run, within the hour, asks nothing.
  World later(server.Client());
  // One minute later 3540 s are left, far more than the five minutes that trigger a renewal.
  later.now = world.now + 60;
  EXPECT_EQ(std::get<SecretString>(Current(later)), saved.access_token);
  EXPECT_EQ(later.http.requests, 0);
}

TEST_F(OAuthLifecycleTest, TwoRenewalsAtOnceRenewOnce) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  options.approve_after = 1;
  AuthorizationServer server(options);
  SetUpAccount(server);
  const int requests_before = server.State().token_requests;
  // Two runs, each with its own view of the store, after the token expired.
  const platform::TokenStore other_view(dir_ / "tessiva", "custom_account");
  World first(server.Client());
  World second(server.Client());
  // Past the expiry for both, so neither may answer from the old cached token and both set out to
  // renew.
  first.now = second.now = record_.expires_at + 1;
  std::variant<SecretString, OAuthFailure> a, b;
  std::thread one([&] { a = CurrentAccessToken(settings_, store_, first.env); });
  std::thread two([&] { b = CurrentAccessToken(settings_, other_view, second.env); });
  // Both threads write their results through references, so they have to be joined before a and b
  // are read.
  one.join();
  two.join();
  // The message is evaluated only when the assertion fails; otherwise std::get would throw,
  // because the variant holds a token.
  ASSERT_TRUE(std::holds_alternative<SecretString>(a)) << OAuthFailureLine(std::get<OAuthFailure>(a));
  ASSERT_TRUE(std::holds_alternative<SecretString>(b)) << OAuthFailureLine(std::get<OAuthFailure>(b));
  EXPECT_EQ(std::get<SecretString>(a), std::get<SecretString>(b));
  // The sum is checked because either thread may win. The other one has to find the renewed token
  // in the store: a second refresh with the spent token would be a second request.
  EXPECT_EQ(first.http.requests + second.http.requests, 1);
  EXPECT_EQ(server.State().token_requests, requests_before + 1);
  EXPECT_EQ(server.State().valid_refresh_tokens.size(), 1u);
}

TEST_F(OAuthLifecycleTest, ARevokedRefreshTokenIsTheInvalidGrantFailure) {
  AuthorizationServerOptions options;
  options.slow_down_at = 0;
  options.approve_after = 1;
  AuthorizationServer server(options);
  SetUpAccount(server);
  // Revoked after the setup, so the store still holds a refresh token that looks good and only the
  // server knows better.
  server.Control("revoke");
  World world(server.Client());
  // The access token has to be expired, or the cached one would be returned and the revocation
  // would not be noticed.
  world.now = record_.expires_at + 1;
  const auto token = Current(world);
  ASSERT_TRUE(std::holds_alternative<OAuthFailure>(token));
  const OAuthFailure& failure = std::get<OAuthFailure>(token);
  EXPECT_EQ(failure.kind, OAuthFailureKind::kRevoked);
  EXPECT_EQ(OAuthFailureLine(failure),
            "> Fehler: Die OAuth-Anmeldung bei localhost ist abgelaufen oder widerrufen; einmal /OAUTHSETUP ausführen");
  EXPECT_EQ(OAuthExitCode(failure), 77);
  // The store is left as it was: a later /OAUTHSETUP replaces it.
  EXPECT_EQ(Stored().refresh_token, record_.refresh_token);
}

TEST_F(OAuthLifecycleTest, ClientCredentialsWhenASecretAndNoRefreshToken) {
  AuthorizationServer server;
  World world(server.Client());
  // SetUpAccount is not called, so the store starts without a record and the secret is the only
  // way to a token.
  settings_ = Settings(server, "daemon-app");
  settings_.client_secret = SecretString("daemon-secret");
  const auto token = Current(world);
  ASSERT_TRUE(std::holds_alternative<SecretString>(token)) << OAuthFailureLine(std::get<OAuthFailure>(token));
  EXPECT_EQ(server.State().grants, std::vector<std::string>{"client_credentials"});
  // The token from the secret is cached in the store just like one from a refresh.
  EXPECT_EQ(Stored().access_token, std::get<SecretString>(token));
  // Without a secret and without a refresh token: set up first.
  settings_ = Settings(server);
  test::TempDir empty;
  const platform::TokenStore fresh(empty / "tessiva", "x");
  const auto none = CurrentAccessToken(settings_, fresh, world.env);
  ASSERT_TRUE(std::holds_alternative<OAuthFailure>(none));
  EXPECT_EQ(std::get<OAuthFailure>(none).kind, OAuthFailureKind::kNotSetUp);
}

#ifndef _WIN32
TEST_F(OAuthLifecycleTest, AStoreOthersMayReadIsRefusedBeforeAnyRequest) {
  AuthorizationServer server;
  World world(server.Client());
  settings_ = Settings(server, "daemon-app");
  settings_.client_secret = SecretString("daemon-secret");
  // Prepare and Write have to succeed before the permissions are changed, so that the refusal
  // below comes from the added group bit and not from a missing file.
  ASSERT_EQ(store_.Prepare(), std::nullopt);
  ASSERT_EQ(store_.Write("{}"), std::nullopt);
  std::filesystem::permissions(store_.File(), std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  const auto token = Current(world);
  ASSERT_TRUE(std::holds_alternative<OAuthFailure>(token));
  EXPECT_EQ(std::get<OAuthFailure>(token).kind, OAuthFailureKind::kStoreUnsafe);
  EXPECT_EQ(OAuthExitCode(std::get<OAuthFailure>(token)), 64);
  // The settings carry a secret that could fetch a new token without the store. That way out must
  // not be taken: the refusal comes before any request.
  EXPECT_EQ(world.http.requests, 0);
}
#endif

// ---- What the HTTP client tells apart -----------------------------------------

TEST_F(OAuthServerTest, AnUntrustedCertificateIsNotAnUnreachableServer) {
  AuthorizationServerOptions options;
  options.certificate = "self-signed.pem";
  AuthorizationServer server(options);
  World world(server.Client());  // trusts the test CA, which did not sign it
  OAuthSettings settings = Settings(server, "daemon-app");
  settings.client_secret = SecretString("daemon-secret");
  const OAuthFailure untrusted = Failure(ClientCredentialsGrant(settings, Endpoints(settings), world.env));
  EXPECT_EQ(untrusted.kind, OAuthFailureKind::kUntrustedCertificate);
  EXPECT_EQ(OAuthExitCode(untrusted), 69);

  // The system's roots alone do not know the test CA either.
  AuthorizationServer trusted_by_ca;
  // Built with default settings, so without the test CA, against a server whose certificate that
  // CA did sign. The two halves thus reach the same failure from opposite sides: a foreign
  // certificate and a client lacking the CA.
  World system_only(platform::MakeHttpClient({}));
  settings = Settings(trusted_by_ca, "daemon-app");
  settings.client_secret = SecretString("daemon-secret");
  EXPECT_EQ(Failure(ClientCredentialsGrant(settings, Endpoints(settings), system_only.env)).kind,
            OAuthFailureKind::kUntrustedCertificate);
  // State can be asked here because its own client knows the test CA; the self-signed server above
  // could not be asked this way.
  EXPECT_EQ(trusted_by_ca.State().token_requests, 0);  // the secret never went out

  // A port nobody listens on: unreachable, which may pass.
  settings.token_url = "https://localhost:1/token";
  const OAuthFailure unreachable = Failure(ClientCredentialsGrant(settings, Endpoints(settings), world.env));
  EXPECT_EQ(unreachable.kind, OAuthFailureKind::kUnreachable);
  EXPECT_EQ(OAuthExitCode(unreachable), 75);
}

}  // namespace
}  // namespace tessiva::oauth
