// The program with OAuth: /OAUTHSETUP against the real authorization
// server, then a message sent to a real SMTP server (aiosmtpd) that takes
// only the tokens the authorization server issued.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "oauth/authorization_server.h"
#include "support/host_python.h"
#include "support/run_program.h"
#include "support/secret_forms.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

// oauth_smtpd.py on 127.0.0.1 on a free port.
class OAuthSmtpServer {
 public:
  // Starts the script and blocks until it has left its port in a file in the shared folder, so a
  // constructed object can be connected to. The script is given the authorization server's state
  // URL, which is why the tests create that server first and keep it alive longer.
  OAuthSmtpServer(const AuthorizationServer& authorization, const std::string& mechanisms) {
    process_ = std::make_unique<HostPython>(
        "../oauth/oauth_smtpd.py",
        std::vector<std::string>{"--dir", folder_.Host(""), "--state", authorization.Url("/test/state"), "--ca",
                                 TestCertificates::Get().Host("ca.pem"), "--mechanisms", mechanisms},
        folder_.Host("server.log"));
    // The steady clock keeps the 30 second limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(folder_.Local("port"))) {
      if (std::chrono::steady_clock::now() > deadline) {
        // The log is read into the message before the exception leaves the constructor. Unwinding
        // then destroys process_ and folder_, which are already constructed.
        throw std::runtime_error("oauth_smtpd did not listen:\n" + ReadFileBytes(folder_.Local("server.log")));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = ReadFileBytes(folder_.Local("port"));
  }
  const std::string& Port() const { return port_; }
  // One line for each login: mechanism, user and token. A missing file gives an empty string, so a
  // run that never logged in fails the comparison and not the read.
  std::string Logins() const {
    return std::filesystem::exists(folder_.Local("logins")) ? ReadFileBytes(folder_.Local("logins")) : "";
  }
  // Reads one fixed file name, so further deliveries to the same server are not looked at. Empty
  // if nothing was delivered.
  std::string Message() const {
    return std::filesystem::exists(folder_.Local("msg-1.eml")) ? ReadFileBytes(folder_.Local("msg-1.eml")) : "";
  }

 private:
  // Declared before process_ on purpose: members are destroyed in reverse order, so the process
  // object goes first, while the folder it writes to still exists.
  HostFolder folder_;
  std::unique_ptr<HostPython> process_;
  std::string port_;
};

// None of the secrets, nor their base64 at any of its alignments, on the
// console.
void ExpectNoSecretShown(const ProgramResult& result, const std::vector<std::string>& secrets) {
  // EXPECT and not ASSERT, so one run reports every leaked secret on both streams. An empty result
  // from FindSecret means that no form of the secret was found.
  for (const std::string& secret : secrets) {
    EXPECT_EQ(FindSecret(result.out, secret), "") << result.out;
    EXPECT_EQ(FindSecret(result.err, secret), "") << result.err;
  }
}

// googletest builds a new fixture for each test, so each test starts with an empty state
// directory. Runs within one test share it, which is how a login saved by /OAUTHSETUP reaches a
// later send.
class OAuthProgramTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running; raised in a helper, it would
  // only leave that helper.
  void SetUp() override { TESSIVA_SKIP_WITHOUT_AUTHORIZATION_SERVER(); }

  // Runs the program as the public client, which has no secret, so its tokens have to come from a
  // setup or from the store. The caller's arguments go after the common ones. Two threads call
  // this at once in one test, so it must go on using only local variables and reading the fixture
  // without changing it.
  ProgramResult Run(const AuthorizationServer& server, std::vector<std::string> args) {
    ProgramRun run;
    run.args = {"/OAUTH=custom", "/LOGIN=ich@example.com", "/OAUTHCLIENTID=public-app",
                "/OAUTHSCOPE=smtp offline_access", "/OAUTHTOKENURL=" + server.Url("/token"),
                "/OAUTHDEVICEURL=" + server.Url("/devicecode"), "/CAFILE=" + TestCertificates::Get().CaFile()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // Moves the token store into the test's own directory, away from that of the user who runs the
    // tests.
    run.env = {{"XDG_STATE_HOME", state_.Path().string()}, {"LC_ALL", "C.UTF-8"}};
    run.timeout = std::chrono::seconds(60);
    return RunProgram(run);
  }

  TempDir state_;
};

TEST_F(OAuthProgramTest, SetupOnceThenEachSendLogsInWithAnIssuedToken) {
  AuthorizationServerOptions options;
  options.approve_after = 1;
  options.slow_down_at = 0;
  options.interval = 1;
  AuthorizationServer server(options);

  const ProgramResult setup = Run(server, {"/OAUTHSETUP"});
  ASSERT_EQ(setup.exit_code, 0) << setup.Summary();
  // The two hosts differ: the provider is named after the host of the token URL, while the browser
  // address is the one the authorization server hands out.
  EXPECT_NE(setup.out.find("> Zur Anmeldung bei localhost im Browser https://127.0.0.1:"), std::string::npos)
      << setup.out;
  EXPECT_NE(setup.out.find("> Die OAuth-Anmeldung ist gespeichert: "), std::string::npos) << setup.out;
  const std::filesystem::path file = state_.Path() / "tessiva" / "custom_localhost_ich@example.com.json";
  // The keyword struct is needed, because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Taken before any message is sent, as the baseline for the request count compared at the end.
  const AuthorizationServerState after_setup = server.State();
  // Has to be an ASSERT, since element 0 is read below.
  ASSERT_EQ(after_setup.access_tokens.size(), 1u);

  // With both mechanisms offered the program has to pick OAUTHBEARER; with XOAUTH2 alone it has to
  // make do with that. Each pass starts its own SMTP server, so the login file holds exactly one
  // line.
  for (const std::string mechanisms : {"OAUTHBEARER XOAUTH2", "XOAUTH2"}) {
    SCOPED_TRACE(mechanisms);
    OAuthSmtpServer smtp(server, mechanisms);
    const ProgramResult sent = Run(server, {"/HOST=127.0.0.1:" + smtp.Port(), "/TLS=OFF", "/TO=du@example.com",
                                            "/REPLYTO=ich@example.com", "/SUBJECT=OAuth"});
    ASSERT_EQ(sent.exit_code, 0) << sent.Summary();
    // The first word is the expected mechanism. "OAUTHBEARER XOAUTH2" is cut at the space; for
    // "XOAUTH2" find returns npos, and substr then keeps the whole string.
    const std::string mechanism = mechanisms.substr(0, mechanisms.find(' '));
    EXPECT_EQ(smtp.Logins(), mechanism + " ich@example.com " + after_setup.access_tokens[0] + "\n");
    // The command is echoed with its argument masked, so the mechanism can be seen but the token
    // cannot.
    EXPECT_NE(sent.out.find("> AUTH " + mechanism + " ****"), std::string::npos) << sent.out;
    // No token, in any form, on the console.
    std::vector<std::string> secrets = after_setup.access_tokens;
    secrets.insert(secrets.end(), after_setup.valid_refresh_tokens.begin(), after_setup.valid_refresh_tokens.end());
    ExpectNoSecretShown(sent, secrets);
    ExpectNoSecretShown(setup, secrets);
    EXPECT_NE(smtp.Message().find("Subject: OAuth"), std::string::npos);
  }
  // The cached token served both: nothing more was asked for.
  EXPECT_EQ(server.State().token_requests, after_setup.token_requests);
}

// A confidential client with no refresh token: the client credentials
// grant, the secret from a script; neither it nor the token is shown.
TEST_F(OAuthProgramTest, ClientCredentialsFromAScriptShowNoSecret) {
  AuthorizationServer server;
  const TempDir dir;
  // In a script the key stands without a slash. The same key as a command line argument ends the
  // run with 64, as the last test here shows.
  dir.WriteFile("oauth.txt", "OAUTHCLIENTSECRET=daemon-secret\n");
  OAuthSmtpServer smtp(server, "XOAUTH2");
  ProgramRun run;
  // Built by hand and not through Run, which would add the public client's ID and a device URL.
  run.args = {(dir.Path() / "oauth.txt").string(), "/OAUTH=custom", "/LOGIN=ich@example.com",
              "/OAUTHCLIENTID=daemon-app", "/OAUTHSCOPE=smtp", "/OAUTHTOKENURL=" + server.Url("/token"),
              "/CAFILE=" + TestCertificates::Get().CaFile(), "/HOST=127.0.0.1:" + smtp.Port(), "/TLS=OFF",
              "/TO=du@example.com", "/REPLYTO=ich@example.com", "/SUBJECT=OAuth"};
  run.env = {{"XDG_STATE_HOME", state_.Path().string()}, {"LC_ALL", "C.UTF-8"}};
  run.timeout = std::chrono::seconds(60);
  const ProgramResult sent = RunProgram(run);
  ASSERT_EQ(sent.exit_code, 0) << sent.Summary();
  const AuthorizationServerState state = server.State();
  // No setup came before, so the single token was issued during the send itself.
  ASSERT_EQ(state.access_tokens.size(), 1u);
  EXPECT_EQ(smtp.Logins(), "XOAUTH2 ich@example.com " + state.access_tokens[0] + "\n");
  std::vector<std::string> secrets = state.access_tokens;
  secrets.push_back("daemon-secret");
  ExpectNoSecretShown(sent, secrets);
}

// Two runs at once after the access token expired: one renews, under the
// store's lock, the other takes what it saved; both send.
TEST_F(OAuthProgramTest, TwoRunsAtOnceRenewOnceAndBothSend) {
  AuthorizationServerOptions options;
  options.approve_after = 1;
  options.slow_down_at = 0;
  options.interval = 1;
  AuthorizationServer server(options);
  ASSERT_EQ(Run(server, {"/OAUTHSETUP"}).exit_code, 0);
  const std::filesystem::path file = state_.Path() / "tessiva" / "custom_localhost_ich@example.com.json";
  const std::string record = ReadFileBytes(file);
  // Sets the expiry to one second after the epoch, long past, and leaves the refresh token as it
  // was, so the next run has to renew.
  const std::string expired = std::regex_replace(record, std::regex("\"expires_at\":[0-9]+"), "\"expires_at\":1");
  // If the record's format changes and the pattern no longer matches, the test stops here and does
  // not go on with a token that is still valid.
  ASSERT_NE(expired, record);
  // The temporary stream is closed at the end of this statement, so the runs below read the
  // complete file. Truncating matters because the new text is shorter than the old. Writing to the
  // existing file also keeps its permissions.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << expired;
  const int requests_before = server.State().token_requests;

  OAuthSmtpServer smtp(server, "XOAUTH2");
  const std::vector<std::string> message = {"/HOST=127.0.0.1:" + smtp.Port(), "/TLS=OFF", "/TO=du@example.com",
                                            "/REPLYTO=ich@example.com", "/SUBJECT=OAuth"};
  ProgramResult first, second;
  // Each thread writes only its own result, and both are joined before either result is read.
  std::thread one([&] { first = Run(server, message); });
  std::thread two([&] { second = Run(server, message); });
  one.join();
  two.join();
  EXPECT_EQ(first.exit_code, 0) << first.Summary();
  EXPECT_EQ(second.exit_code, 0) << second.Summary();
  const AuthorizationServerState state = server.State();
  // Holds whichever run gets the lock first. A second renewal would make it two more.
  EXPECT_EQ(state.token_requests, requests_before + 1);
  // Element 0 comes from the setup, element 1 from the renewal.
  ASSERT_EQ(state.access_tokens.size(), 2u);
  // Both logins with the renewed token.
  EXPECT_EQ(smtp.Logins(), "XOAUTH2 ich@example.com " + state.access_tokens[1] + "\nXOAUTH2 ich@example.com " +
                               state.access_tokens[1] + "\n");
  std::vector<std::string> secrets = state.access_tokens;
  secrets.insert(secrets.end(), state.valid_refresh_tokens.begin(), state.valid_refresh_tokens.end());
  ExpectNoSecretShown(first, secrets);
  ExpectNoSecretShown(second, secrets);
}

TEST_F(OAuthProgramTest, FailuresEndTheRunWithTheirLineAndStatus) {
  AuthorizationServer server;
  // Not set up: no refresh token, no secret.
  const ProgramResult none = Run(server, {"/HOST=127.0.0.1:1", "/TLS=OFF", "/TO=du@example.com",
                                          "/REPLYTO=ich@example.com"});
  // No SMTP server is started in this test. Status 77 reports the missing login, in contrast to
  // the 64 for wrong settings below.
  EXPECT_EQ(none.exit_code, 77) << none.Summary();
  EXPECT_NE(none.out.find("> Fehler: Für localhost ist keine OAuth-Anmeldung gespeichert; einmal /OAUTHSETUP "
                          "ausführen"),
            std::string::npos)
      << none.out;
  // OAuth without a login, and with a password as well.
  ProgramRun run;
  // There is no /LOGIN among these arguments, and that alone has to end the run.
  run.args = {"/OAUTH=microsoft", "/OAUTHCLIENTID=x", "/TO=du@example.com", "/REPLYTO=ich@example.com"};
  run.env = {{"XDG_STATE_HOME", state_.Path().string()}};
  EXPECT_EQ(RunProgram(run).exit_code, 64);
  // A provider name that is not known is refused, and the line lists the accepted ones.
  run.args = {"/OAUTH=yahoo", "/LOGIN=ich", "/OAUTHCLIENTID=x", "/TO=du@example.com", "/REPLYTO=ich@example.com"};
  const ProgramResult unknown = RunProgram(run);
  EXPECT_EQ(unknown.exit_code, 64);
  EXPECT_NE(unknown.out.find("MICROSOFT, GOOGLE und CUSTOM"), std::string::npos) << unknown.out;
  // The client secret on a command line is refused, and not shown.
  run.args = {"/OAUTH=microsoft", "/LOGIN=ich", "/OAUTHCLIENTID=x", "/OAUTHCLIENTSECRET=geheim-123",
              "/TO=du@example.com", "/REPLYTO=ich@example.com"};
  const ProgramResult secret = RunProgram(run);
  EXPECT_EQ(secret.exit_code, 64);
  EXPECT_NE(secret.out.find("> Fehler: Das OAuth-Client-Secret gilt nur als Schlüssel OAUTHCLIENTSECRET in einer "
                            "Skriptdatei, nicht auf der Kommandozeile"),
            std::string::npos)
      << secret.out;
  // The refusal names the key but must not quote the argument, or the secret would end up in the
  // console output.
  EXPECT_EQ(secret.out.find("geheim-123"), std::string::npos) << secret.out;
}

}  // namespace
}  // namespace tessiva::test

#endif
