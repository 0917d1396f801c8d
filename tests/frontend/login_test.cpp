// The login end to end: build/tessiva against the real server (aiosmtpd
// with a login of the test's own) and the scripted one, with what the
// console shows and what the server received.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "smtp/base64.h"
#include "support/job_lines.h"
#include "support/real_smtp_server.h"
#include "support/run_program.h"
#include "support/scripted_smtp_server.h"
#include "support/secret_forms.h"
#include "support/smtp_script.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// These two constants also go into the PLAIN blob that one scripted server expects byte for byte.
// The name is 16 ASCII bytes.
constexpr const char* kUser = "anna@example.org";
// Umlauts, an ß and a blank make any wrong re-encoding or splitting on the way from script,
// environment, command or argument end in a refused login. In UTF-8 the 17 characters take 20
// bytes.
constexpr const char* kPassword = "Grüße-aus-Köln 42";
// PLAIN's blob for them: "\0anna@example.org\0" and the password.
const std::string kPlainBlob = smtp::EncodeBase64(std::string("\0", 1) + kUser + '\0' + kPassword);

// Runs the program with the given directory as its working directory, so that a bare "login.txt"
// among the arguments names the file a test wrote there. Arguments and environment are taken by
// value because they are completed and moved into the run.
ProgramResult RunTessivaIn(const TempDir& dir, Lines args, Env env = {}) {
  ProgramRun run;
  run.args = std::move(args);
  run.working_dir = dir.Path();
  // emplace leaves a key that is already there alone, so a test's own entries win over these two
  // defaults. Assigning with [] instead would wipe out the TESSIVA_PASSWORD of the cases that set
  // one.
  env.emplace("LC_ALL", "C.UTF-8");
  env.emplace("TESSIVA_PASSWORD", "");  // none from the test's own environment
  run.env = std::move(env);
  return RunProgram(run);
}

// Compares whole lines, with the "> " in front included; a line that merely contains the text does
// not count. An EXPECT_FALSE on this therefore proves something only while the text matches the
// program's wording exactly.
bool Has(const Lines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

// Neither the password nor any base64 form of it, PLAIN's blob included,
// on the console or in what the program wrote elsewhere.
void ExpectNoSecretShown(const ProgramResult& result) {
  // Both streams are searched, since a secret could slip into an error message as well as into the
  // dialogue.
  for (const std::string* text : {&result.out, &result.err}) {
    EXPECT_EQ(FindSecret(*text, kPassword), "") << *text;
    // In the blob 18 bytes come before the password (NUL, 16 of the name, NUL), which is six whole
    // base64 groups. The password's own base64 is therefore the blob's tail, from character 24 on.
    // This search catches the blob as a whole.
    EXPECT_EQ(text->find(kPlainBlob), std::string::npos) << *text;
  }
}

// The scripted server speaks no TLS here: a login to it goes unencrypted,
// which only an address of this machine allows.
Lines MessageArgs(const ScriptedSmtpServer& server) {
  // Has neither /LOGIN nor a password; each test adds its own. The port comes from the running
  // server, so the server has to exist before the arguments are built.
  return {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/REPLYTO=anna@example.org", "/TO=bernd@example.org",
          "/SUBJECT=Anmeldung", "/USERID=tester", "/TLS=OFF"};
}

// The real server with STARTTLS, its certificate for "localhost" from the
// test CA.
Lines MessageArgs(const RealSmtpServer& server) {
  // No /TLS here, so these runs go through the program's default handling of encryption. /CAFILE
  // names the test CA as the one to check the certificate against.
  return {"/HOST=localhost:" + std::to_string(server.Port()), "/CAFILE=" + TestCertificates::Get().CaFile(),
          "/REPLYTO=anna@example.org", "/TO=bernd@example.org", "/SUBJECT=Anmeldung"};
}

TEST(LoginRealServer, AGoodLoginAfterStartTlsSendsTheMessageAndShowsNoSecret) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  struct Case {
    const char* name;
    Lines args;  // besides the message's
    // Empty means that no login.txt is written; a case that names the file in its arguments has to
    // fill this.
    std::string script;
    Env env;
    std::string auth_line;  // as the console shows it
  };
  // The three cases cover the three sources of the password. In the last one,
  // ${TESSIVA_PASSWORD:-...} yields the right password only if the variable is unset or empty;
  // otherwise the command prints "falsch" and the server refuses it. The second line, "zweite",
  // must not become part of the password either. AUTH LOGIN shows no asterisks because the command
  // itself carries no credentials.
  const Case cases[] = {
      {"user name and password from a script; PLAIN, the server's first choice of ours",
       {"login.txt"},
       std::string("LOGIN=") + kUser + "\nPASSWORD=" + kPassword + "\n",
       {},
       "> AUTH PLAIN ****"},
      {"the password from the environment, LOGIN asked for",
       {"/LOGIN=" + std::string(kUser), "/AUTH=login"},
       "",
       {{"TESSIVA_PASSWORD", kPassword}},
       "> AUTH LOGIN"},
      // The command would print the variable's value if it saw it.
      {"the password from PASSWORDCMD, whose command never sees the variable",
       {"login.txt"},
       std::string("LOGIN=") + kUser + "\nPASSWORDCMD=printf '%s\\n' \"${TESSIVA_PASSWORD:-" + kPassword +
           "}\"; echo zweite\n",
       {{"TESSIVA_PASSWORD", "falsch"}},
       "> AUTH PLAIN ****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // No AUTH before TLS, and no mail before the login.
    RealSmtpServer server(RealSmtpServerAuth{kUser, kPassword}, RealSmtpServerTls{});
    // Has to be in place before the program starts, which reads it from its working directory.
    if (!c.script.empty()) dir.WriteFile("login.txt", c.script);
    Lines args = c.args;
    for (const std::string& arg : MessageArgs(server)) args.push_back(arg);
    const ProgramResult result = RunTessivaIn(dir, args, c.env);
    // An ASSERT leaves the whole test function, so a failure here also skips the remaining cases.
    ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
    // The server runs beside the test, so its record of the message is waited for; this also
    // guards the at(0) below. With a new server for each case, message 0 belongs to this run.
    ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
    EXPECT_EQ(server.Messages().at(0).login, kUser);
    EXPECT_EQ(server.Messages().at(0).tls, "TLSv1.3");
    const Lines lines = JobLines(result);
    EXPECT_TRUE(Has(lines, c.auth_line)) << result.out;
    EXPECT_TRUE(Has(lines, "> 235 2.7.0 Authentication successful")) << result.out;
    // None of the cases uses /PASSWORD, so the hint must be absent. The same text is expected as
    // present in APasswordOnTheCommandLineWorksAndIsTold; change both together, or this check
    // passes without testing anything.
    EXPECT_FALSE(Has(lines, "> Hinweis: " + std::string("Ein Passwort auf der Kommandozeile (/PASSWORD) können andere "
                                                          "Benutzer dieses Rechners in der Prozessliste sehen; "
                                                          "sicherer sind der Schlüssel PASSWORD in einer Skriptdatei "
                                                          "oder die Umgebungsvariable TESSIVA_PASSWORD")));
    ExpectNoSecretShown(result);
  }
}

// A command that fails stops the run before any connection: no fallback on
// the variable, which holds the right password here.
TEST(LoginRealServer, AFailingPasswordCommandGives64AndNoLogin) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServerAuth auth{kUser, kPassword};
  // Lets the server take a login on an unencrypted connection. Without it, a missing login could
  // be due to the server and not to the failed command.
  auth.without_tls = true;
  // One server serves all the cases, unlike in the test above, so the check after the loop covers
  // every run at once.
  RealSmtpServer server(auth, std::nullopt);
  const Lines message = {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TLS=OFF", "/REPLYTO=anna@example.org",
                         "/TO=bernd@example.org", "/LOGIN=" + std::string(kUser)};
  struct Case {
    const char* name;
    std::string script;
    Lines args;
    std::string error;
  };
  // The first command prints something and then fails: its output must be neither used nor shown.
  // "true" succeeds but prints nothing, which is an error of its own. In the last case the text of
  // the option itself must not be repeated on the console.
  const Case cases[] = {
      {"exit status 3", "PASSWORDCMD=echo geheim-ausgabe; exit 3\n", {"login.txt"},
       "> Fehler: PASSWORDCMD ist fehlgeschlagen (Exit-Status 3)"},
      {"nothing printed", "PASSWORDCMD=true\n", {"login.txt"}, "> Fehler: PASSWORDCMD hat kein Passwort ausgegeben"},
      {"on the command line", "", {"/PASSWORDCMD=echo geheim-ausgabe"},
       "> Fehler: Der Passwortbefehl gilt nur als Schlüssel PASSWORDCMD in einer Skriptdatei, nicht auf der "
       "Kommandozeile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (!c.script.empty()) dir.WriteFile("login.txt", c.script);
    Lines args = c.args;
    for (const std::string& arg : message) args.push_back(arg);
    const ProgramResult result = RunTessivaIn(dir, args, {{"TESSIVA_PASSWORD", kPassword}});
    EXPECT_EQ(result.exit_code, 64) << result.Summary();
    EXPECT_TRUE(Has(JobLines(result), c.error)) << result.out;
    // Searches all of the output, not just the client's commands, so a shown server line that
    // offers AUTH would fail this too.
    EXPECT_EQ(result.out.find("AUTH"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("geheim-ausgabe"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("geheim-ausgabe"), std::string::npos) << result.err;
    ExpectNoSecretShown(result);
  }
  EXPECT_TRUE(server.Messages().empty());
}

TEST(LoginRealServer, AWrongPasswordGives77AndNothingArrives) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  const TempDir dir;
  // The server knows another password than the one in the script, so the login is well formed and
  // fails on the credentials alone.
  RealSmtpServer server(RealSmtpServerAuth{kUser, "das richtige"}, RealSmtpServerTls{});
  dir.WriteFile("login.txt", std::string("LOGIN=") + kUser + "\nPASSWORD=" + kPassword + "\n");
  Lines args = {"login.txt"};
  for (const std::string& arg : MessageArgs(server)) args.push_back(arg);
  const ProgramResult result = RunTessivaIn(dir, args);
  EXPECT_EQ(result.exit_code, 77) << result.Summary() << server.Log();
  const Lines lines = JobLines(result);
  EXPECT_TRUE(Has(lines, "> Fehler: Anmeldung abgelehnt: 535 5.7.8 Authentication credentials invalid"))
      << result.out;
  // The session ends in order, and no mail was offered.
  ASSERT_GE(lines.size(), 2u);
  // The last line is the server's reply to QUIT, so the command stands one before it. The size
  // check above keeps the unsigned subtraction from wrapping on short output.
  EXPECT_EQ(lines[lines.size() - 2], "> QUIT");
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("> MAIL"); }));
  EXPECT_TRUE(server.Messages().empty());
  ExpectNoSecretShown(result);
}

TEST(LoginRealServer, WithoutTlsOnlyToThisMachine) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  // A local relay that asks for a login without TLS: 127.0.0.1 is this
  // machine, and /TLS=OFF lets the login go unencrypted there. (Anywhere
  // else it would be refused before it is sent: MaySendCredentials.)
  const TempDir dir;
  RealSmtpServerAuth auth{kUser, kPassword};
  auth.without_tls = true;
  // nullopt gives a server without TLS; the empty tls entry checked below confirms that the
  // message came in unencrypted.
  RealSmtpServer server(auth, std::nullopt);
  const ProgramResult result =
      RunTessivaIn(dir,
                   {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TLS=OFF", "/REPLYTO=anna@example.org",
                    "/TO=bernd@example.org", "/LOGIN=" + std::string(kUser)},
                   {{"TESSIVA_PASSWORD", kPassword}});
  ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, kUser);
  EXPECT_EQ(server.Messages().at(0).tls, "");
  ExpectNoSecretShown(result);
}

TEST(Login, WithALoginAutoRequiresStartTls) {
  // The server offers AUTH but no STARTTLS: nothing of the login goes out.
  ScriptedSmtpServer server(SmtpScript::Offering({"AUTH PLAIN LOGIN"}).Answer("QUIT", "221 bye").Close());
  const TempDir dir;
  // The arguments are spelled out because MessageArgs for the scripted server adds /TLS=OFF, and
  // this test needs the default.
  const ProgramResult result =
      RunTessivaIn(dir,
                   {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/REPLYTO=anna@example.org",
                    "/TO=bernd@example.org", "/LOGIN=" + std::string(kUser)},
                   {{"TESSIVA_PASSWORD", kPassword}});
  EXPECT_EQ(result.exit_code, 69) << result.Summary();
  EXPECT_TRUE(Has(JobLines(result), "> Fehler: Der Server bietet keine Verschl\xC3\xBCsselung (STARTTLS) an"))
      << result.out;
  // The recorded commands are complete only once the session has ended; reading them earlier could
  // miss a late AUTH.
  ASSERT_TRUE(server.WaitForSessionEnd());
  for (const std::string& command : server.Commands()) EXPECT_FALSE(command.starts_with("AUTH")) << command;
  EXPECT_TRUE(server.ScriptErrors().empty());
}

TEST(Login, APasswordOnTheCommandLineWorksAndIsTold) {
  const TempDir dir;
  // The script is the order the client must keep. The AUTH step asks for the exact blob, so a
  // password altered on its way from the command line becomes a script error. ReceiveMessage takes
  // the text after the 354, and Reply then answers without waiting for another command.
  ScriptedSmtpServer server(SmtpScript::Offering({"AUTH PLAIN"})
                                .Answer("AUTH PLAIN " + kPlainBlob, "235 2.7.0 ok")
                                .Answer("MAIL FROM:<anna@example.org>", "250 ok")
                                .Answer("RCPT TO:<bernd@example.org>", "250 ok")
                                .Answer("DATA", "354 go ahead")
                                .ReceiveMessage()
                                .Reply("250 queued")
                                .Answer("QUIT", "221 bye")
                                .Close());
  Lines args = MessageArgs(server);
  args.push_back("/LOGIN=" + std::string(kUser));
  args.push_back("/PASSWORD=" + std::string(kPassword));
  const ProgramResult result = RunTessivaIn(dir, args);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  const Lines lines = JobLines(result);
  ASSERT_FALSE(lines.empty());
  // The hint comes before any line of the dialogue, hence front() and not a search.
  EXPECT_EQ(lines.front(),
            "> Hinweis: Ein Passwort auf der Kommandozeile (/PASSWORD) können andere Benutzer dieses Rechners in der "
            "Prozessliste sehen; sicherer sind der Schlüssel PASSWORD in einer Skriptdatei oder die "
            "Umgebungsvariable TESSIVA_PASSWORD");
  EXPECT_TRUE(Has(lines, "> AUTH PLAIN ****")) << result.out;
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_TRUE(server.ScriptErrors().empty());
  ExpectNoSecretShown(result);
}

TEST(Login, EachFailureIsToldWithItsExitStatusAndTheSessionEndsWithQuit) {
  struct Case {
    const char* name;
    Lines extensions;
    // Empty leaves /AUTH out, and the client chooses from what is offered.
    std::string asked;  // /AUTH
    // Adds the steps between the server's offer and QUIT. A case that adds none states that the
    // client sends no AUTH at all: the next command the script accepts is QUIT.
    std::function<void(SmtpScript&)> exchange;
    std::string line;
    int exit_code;
  };
  // The inner lambda outlives the call that makes it, so it captures the pointer by value; that is
  // enough because the replies are string literals. Capturing by reference would leave it pointing
  // at a parameter that is gone.
  const auto refused = [](const char* reply) {
    return [reply](SmtpScript& s) { s.Answer(StartsWith("AUTH PLAIN "), reply); };
  };
  // The exit status follows the reply code: 535, 534 and 538 give 77, the 4xx replies 454 and 432
  // give 75, and 504 gives 69, as do the failures the client finds itself. Only 535 gets
  // "Anmeldung abgelehnt" in front. In the SCRAM case the 235 comes before the server has proved
  // that it knows the password, so the client must treat even this success as a failure.
  const Case cases[] = {
      {"wrong credentials", {"AUTH PLAIN"}, "", refused("535 5.7.8 Authentication credentials invalid"),
       "> Fehler: Anmeldung abgelehnt: 535 5.7.8 Authentication credentials invalid", 77},
      {"a mechanism too weak", {"AUTH PLAIN"}, "", refused("534 5.7.9 Authentication mechanism is too weak"),
       "> Fehler: 534 5.7.9 Authentication mechanism is too weak", 77},
      {"encryption required", {"AUTH PLAIN"}, "", refused("538 5.7.11 Encryption required"),
       "> Fehler: 538 5.7.11 Encryption required", 77},
      {"a temporary failure", {"AUTH PLAIN"}, "", refused("454 4.7.0 Temporary authentication failure"),
       "> Fehler: 454 4.7.0 Temporary authentication failure", 75},
      {"another 4xx", {"AUTH PLAIN"}, "", refused("432 4.7.12 A password transition is needed"),
       "> Fehler: 432 4.7.12 A password transition is needed", 75},
      {"another 5xx", {"AUTH PLAIN"}, "", refused("504 5.5.4 Unrecognized authentication type"),
       "> Fehler: 504 5.5.4 Unrecognized authentication type", 69},
      {"no AUTH offered", {"SIZE 1000000"}, "", [](SmtpScript&) {}, "> Fehler: Der Server bietet keine Anmeldung an",
       69},
      {"none of the client's choices offered", {"AUTH GSSAPI CRAM-MD5"}, "", [](SmtpScript&) {},
       "> Fehler: Anmeldeverfahren SCRAM-SHA-256, PLAIN oder LOGIN wird vom Server nicht angeboten (angeboten: "
       "GSSAPI CRAM-MD5)",
       69},
      {"the asked one not offered", {"AUTH PLAIN LOGIN"}, "XOAUTH2", [](SmtpScript&) {},
       "> Fehler: Anmeldeverfahren XOAUTH2 wird vom Server nicht angeboten (angeboten: PLAIN LOGIN)", 69},
      {"a SCRAM server that does not prove itself", {"AUTH SCRAM-SHA-256"}, "",
       [](SmtpScript& s) { s.Answer(StartsWith("AUTH SCRAM-SHA-256 "), "235 2.7.0 ok"); },
       "> Fehler: Der Server hat sich bei der Anmeldung nicht ausgewiesen", 69},
      {"a challenge that is not base64", {"AUTH SCRAM-SHA-256"}, "",
       [](SmtpScript& s) {
         // "%" is not in the base64 alphabet. The client has to cancel the exchange with "*" and
         // take the 501 before it may send QUIT; the line reported is its own finding, not that
         // 501.
         s.Answer(StartsWith("AUTH SCRAM-SHA-256 "), "334 %%%").Answer("*", "501 5.7.0 Auth aborted");
       },
       "> Fehler: Ungültige Aufforderung des Servers bei der Anmeldung: The server's SCRAM-SHA-256 challenge is not "
       "valid base64",
       69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in the order of the session: the offer, the case's exchange, then QUIT. The exchange
    // gets the script by reference and extends it in place.
    SmtpScript script = SmtpScript::Offering(c.extensions);
    c.exchange(script);
    ScriptedSmtpServer server(script.Answer("QUIT", "221 bye").Close());
    const TempDir dir;
    Lines args = MessageArgs(server);
    args.push_back("/LOGIN=" + std::string(kUser));
    if (!c.asked.empty()) args.push_back("/AUTH=" + c.asked);
    const ProgramResult result = RunTessivaIn(dir, args, {{"TESSIVA_PASSWORD", kPassword}});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const Lines lines = JobLines(result);
    // A 535 has a line after it that says what to check.
    const std::size_t hints = c.line.find(": 535 ") != std::string::npos ? 1 : 0;
    ASSERT_GE(lines.size(), 3u + hints) << result.out;
    // Counted from the end, because the number of dialogue lines before the error varies. Normally
    // the last three lines are error, QUIT, 221; after a 535 the hint stands between error and
    // QUIT, so the error is fourth from the end.
    EXPECT_EQ(lines[lines.size() - 3 - hints], c.line) << result.out;
    if (hints) {
      EXPECT_TRUE(lines[lines.size() - 3].starts_with("> Hinweis: Anmeldung als ")) << result.out;
    }
    EXPECT_EQ(lines[lines.size() - 2], "> QUIT");
    EXPECT_EQ(lines.back(), "> 221 bye");
    ASSERT_TRUE(server.WaitForSessionEnd());
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(server.ScriptErrors().empty()) << server.ScriptErrors().front();
    EXPECT_TRUE(server.Messages().empty());
    ExpectNoSecretShown(result);
  }
}

}  // namespace
}  // namespace tessiva::test
