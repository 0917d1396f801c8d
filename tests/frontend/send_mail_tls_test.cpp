// The send job over TLS: build/tessiva itself, run as a child, against the
// real server (aiosmtpd) with STARTTLS and with TLS from the start, and
// against the scripted server for the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/job_lines.h"
#include "support/parsed_message.h"
#include "support/random_bytes.h"
#include "support/real_smtp_server.h"
#include "support/run_program.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

using Lines = std::vector<std::string>;

// The child's working directory is the test's temporary directory, so bare names such as
// messwerte.bin or kein.pem in the arguments resolve to what the test wrote there.
ProgramResult RunIn(const TempDir& dir, Lines args) {
  ProgramRun run;
  run.args = std::move(args);
  run.working_dir = dir.Path();
  // The expected lines spell their umlauts as UTF-8 bytes, so the job runs in a fixed UTF-8 locale
  // instead of the one the machine happens to have.
  run.env = {{"LC_ALL", "C.UTF-8"}};
  return RunProgram(run);
}

// Compares whole lines, unlike the prefix searches below: "> STARTTLS" does not match "> 250
// STARTTLS".
bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The first line that begins so; empty when none does.
std::string LineStartingWith(const Lines& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// Returns lines.size() when no line matches, and callers lean on that. Comparing the result with
// lines.size() tests for absence, and ASSERT_LT(i + 3, lines.size()) catches a missing line as
// well as one too near the end: with 10 lines and no match it checks 13 < 10.
std::size_t IndexOf(const Lines& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  return lines.size();
}

std::string Port(std::uint16_t port) { return std::to_string(port); }

// The sender and recipient options that the jobs here share. Host and port are left to the caller,
// since the port is known only once the test's server runs.
Lines Sender(Lines more = {}) {
  Lines args = {"/TO=anna@example.com", "/REPLYTO=absender@example.com"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Needs the test certificates, so callers check for TLS support or fixtures before they call it.
std::string CaFile() { return "/CAFILE=" + TestCertificates::Get().CaFile(); }

// Matches the session's line whether or not the certificate passed: the tests with an unchecked or
// expired one find their line by this prefix too. Only the end of the line, "geprüft" or "nicht
// geprüft", tells the two apart.
constexpr const char* kVerified = "> TLS 1.3, ";
// Ends in a colon and a space because a reason must follow. The tests compare sizes to make sure
// that the line goes on after it.
constexpr const char* kUntrusted = "> Fehler: Zertifikat des Servers nicht vertrauensw\xC3\xBCrdig: ";

TEST(SendMailTls, ImplicitTlsDeliversAMegabyteAttachmentByteForByte) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kImplicit});
  TempDir dir;
  // 1 << 20 is 1,048,576 bytes. Random binary data shows up a lossy encoding or a line-end
  // conversion that plain text could survive.
  const std::string data = RandomBytes(1 << 20, 16);
  dir.WriteFile("messwerte.bin", data);
  const ProgramResult r = RunIn(dir, Sender({"/HOST=127.0.0.1:" + Port(server.Port()), "/TLS=SMTPS", CaFile(),
                                          "/SUBJECT=Messwerte", "/ATT=messwerte.bin"}));
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  const Lines lines = JobLines(r);
  // The session's line comes before the greeting.
  const std::string tls = LineStartingWith(lines, kVerified);
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the f of "ft" is one. Where an r or an l follows, as in "vertrauenswürdig", no split is
  // needed.
  EXPECT_TRUE(tls.ends_with(", Zertifikat von localhost gepr\xC3\xBC" "ft")) << r.out;
  EXPECT_LT(IndexOf(lines, kVerified), IndexOf(lines, "> 220 ")) << r.out;
  EXPECT_EQ(lines.front(), tls) << r.out;

  // Wait before reading Messages(): the job's exit alone does not show that the server has stored
  // the mail, and at(0) throws on an empty list.
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  // The server's own record of the protocol, so encryption is not taken on the word of the job's
  // output alone.
  EXPECT_EQ(message.tls, "TLSv1.3");
  const ParsedMessage parsed = ParseMessageFile(message.file);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].filename, "messwerte.bin");
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two megabyte
  // strings of binary data.
  EXPECT_TRUE(parsed.attachments[0].data == data) << "the attachment arrived changed";
}

// A certificate for the server to present, and whether the job gets /CAFILE. localhost.pem is the
// row without it: there the missing CA is what makes the check fail. That flag also changes the
// output, since a job without /CAFILE prints one more line after the error.
struct BadCertificate {
  const char* file;
  bool trust_test_ca;
};

// Each fails the check: another name, signed by itself, expired, from a CA
// not trusted, from an unrelated CA, from a CA forged with the test CA's name.
const BadCertificate kBadCertificates[] = {
    {"other-name.pem", true}, {"self-signed.pem", true}, {"expired.pem", true}, {"localhost.pem", false},
    {"unrelated.pem", true},  {"forged.pem", true},      {"forged-leaf.pem", true},
};

TEST(SendMailTls, ImplicitTlsWithABadCertificateSendsNothing) {
  if (!ScriptedSmtpServer::CanStartTls()) GTEST_SKIP();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  TempDir dir;
  for (const BadCertificate& c : kBadCertificates) {
    // Names the certificate in any failure below. An ASSERT in this loop leaves the whole test, so
    // the certificates after it then go unchecked.
    SCOPED_TRACE(c.file);
    ScriptedSmtpServer server(SmtpScript().StartTls(c.file));
    Lines args = Sender({"/HOST=127.0.0.1:" + Port(server.Port()), "/TLS=SMTPS"});
    if (c.trust_test_ca) args.push_back(CaFile());
    const ProgramResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, 69) << r.Summary();
    const Lines lines = JobLines(r);
    // Without /CAFILE a line after it says to give one.
    ASSERT_EQ(lines.size(), c.trust_test_ca ? 1u : 2u) << r.out;
    EXPECT_TRUE(lines[0].starts_with(kUntrusted)) << r.out;
    EXPECT_GT(lines[0].size(), std::string(kUntrusted).size()) << "no reason: " << r.out;
    // Let the session end before reading Commands(), or a command still on its way could be
    // missed.
    ASSERT_TRUE(server.WaitForSessionEnd());
    // With TLS from the start the check comes before any SMTP, so not even an EHLO may arrive. The
    // STARTTLS counterpart below expects two commands.
    EXPECT_TRUE(server.Commands().empty());
  }
}

// SmtpScript::HappyPath behind TLS from the start.
SmtpScript ImplicitHappyPath(const char* certificate) {
  // The steps run in the order of the calls. StartTls stands ahead of the 220 because here the
  // handshake precedes the greeting.
  return SmtpScript()
      .StartTls(certificate)
      .Reply("220 ready")
      .Answer(StartsWith("EHLO "), "250 hello")
      .Answer(StartsWith("MAIL FROM:"), "250 ok")
      .Answer(StartsWith("RCPT TO:"), "250 ok")
      .Answer("DATA", "354 go ahead")
      .ReceiveMessage()
      .Reply("250 accepted")
      .Answer("QUIT", "221 bye")
      .Close();
}

// The skips must stay ahead of the table, because building its rows already calls CaFile().
TEST(SendMailTls, ImplicitTlsFaults) {
  if (!ScriptedSmtpServer::CanStartTls()) GTEST_SKIP();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  TempDir dir;
  struct Case {
    const char* name;
    SmtpScript script;
    Lines args;
    // The rows tell two kinds of failure apart: 69 where the two sides cannot agree on TLS, 75
    // where the connection is lost during the handshake.
    int status;
    std::string line;  // the job's last line begins so
  };
  const Case cases[] = {
      {"a server of TLS 1.0 alone",
       SmtpScript().StartTls("localhost.pem", "1.0"),
       {"/TLS=SMTPS", CaFile()},
       69,
       "> Fehler: TLS-Handshake fehlgeschlagen: "},
      {"a server that speaks plain text on the port",
       SmtpScript().Reply("220 ready").Silence(),
       {"/TLS=SMTPS", CaFile()},
       69,
       "> Fehler: TLS-Handshake fehlgeschlagen: "},
      {"a server that closes in the handshake",
       SmtpScript().CloseOnInput(),
       {"/TLS=SMTPS", CaFile()},
       75,
       "> Fehler: Verbindung w\xC3\xA4hrend des TLS-Handshakes verloren: "},
      {"no check: a self-signed certificate goes, with a word on every use",
       ImplicitHappyPath("self-signed.pem"),
       {"/TLS=SMTPS", "/TLSNOVERIFY"},
       0,
       "> 221 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(c.script);
    Lines args = Sender({"/HOST=127.0.0.1:" + Port(server.Port())});
    // The row's options go behind the common ones. The host cannot stand in the table, as each row
    // gets a server with a port of its own.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    const Lines lines = JobLines(r);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The failure's line, before any hint.
    const auto failure = std::find_if(lines.rbegin(), lines.rend(),
                                      [](const std::string& line) { return !line.starts_with("> Hinweis: "); });
    // The search runs backwards past hints: of "> Fehler: ..." followed by "> Hinweis: ..." it
    // picks the first. If every line were a hint it would end at rend(), which must not be
    // dereferenced.
    ASSERT_NE(failure, lines.rend()) << r.out;
    EXPECT_TRUE(failure->starts_with(c.line)) << r.out;
    ASSERT_TRUE(server.WaitForSessionEnd());
    server.ScriptErrors();
    if (c.status == 0) {
      // Turning the check off must be announced before anything else, ahead of the session's own
      // line.
      EXPECT_EQ(lines.front(), "> Hinweis: Das Zertifikat des Servers wird nicht gepr\xC3\xBC" "ft (TLSNOVERIFY)");
      EXPECT_TRUE(lines[1].starts_with(kVerified)) << r.out;
      EXPECT_TRUE(lines[1].ends_with(", Zertifikat von localhost nicht gepr\xC3\xBC"
                                     "ft (certificate verification turned off)"))
          << r.out;
      EXPECT_EQ(server.Messages().size(), 1u);
    } else {
      EXPECT_TRUE(server.Messages().empty());
      // IndexOf returning lines.size() means that no EHLO was printed: after a failed handshake
      // the job must not go on in plain text.
      EXPECT_EQ(IndexOf(lines, "> EHLO"), lines.size()) << r.out;
    }
  }
}

// The lower-case auto also shows that the option's value need not be in capitals.
TEST(SendMailTls, StartTlsDeliversAMegabyteAttachmentByteForByte) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  // The server takes nothing but EHLO before STARTTLS; AUTO and STARTTLS
  // both get there.
  for (const char* mode : {"/TLS=STARTTLS", "/TLS=auto"}) {
    SCOPED_TRACE(mode);
    RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kStartTls, true});
    TempDir dir;
    const std::string data = RandomBytes(1 << 20, 17);
    dir.WriteFile("messwerte.bin", data);
    const ProgramResult r = RunIn(dir, Sender({"/HOST=127.0.0.1:" + Port(server.Port()), mode, CaFile(),
                                               "/USERID=tester", "/ATT=messwerte.bin"}));
    ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
    const Lines lines = JobLines(r);
    const std::size_t starttls = IndexOf(lines, "> STARTTLS");
    // Covers the three lines read after STARTTLS, and the case that STARTTLS is not there at all.
    ASSERT_LT(starttls + 3, lines.size()) << r.out;
    EXPECT_TRUE(lines[starttls + 1].starts_with("> 220 ")) << r.out;
    EXPECT_TRUE(lines[starttls + 2].starts_with(kVerified)) << r.out;
    EXPECT_TRUE(lines[starttls + 2].ends_with(", Zertifikat von localhost gepr\xC3\xBC" "ft")) << r.out;
    EXPECT_EQ(lines[starttls + 3], "> EHLO tester") << r.out;
    // Once before and once after the handshake. What the server said before TLS must be forgotten,
    // so the client has to ask for its extensions again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> EHLO tester"), 2) << r.out;
    ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
    const CapturedMessage message = server.Messages().at(0);
    EXPECT_EQ(message.tls, "TLSv1.3");
    const ParsedMessage parsed = ParseMessageFile(message.file);
    ASSERT_EQ(parsed.attachments.size(), 1u);
    EXPECT_TRUE(parsed.attachments[0].data == data) << "the attachment arrived changed";
  }
}

// Passes no /TLS, so this is the default mode.
TEST(SendMailTls, AutoSendsInPlainTextWhereNoStartTlsIsOffered) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServer server;
  TempDir dir;
  const ProgramResult r = RunIn(dir, Sender({"/HOST=127.0.0.1:" + Port(server.Port())}));
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  EXPECT_FALSE(Has(JobLines(r), "> STARTTLS")) << r.out;
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).tls, "");
}

// The default mode encrypts when it can, even if the server cannot be verified. The same
// expired.pem ends the job with 69 under /TLS=STARTTLS, in the test further down; here the mail
// goes out and the output must give the reason.
TEST(SendMailTls, AutoWithoutCredentialsSendsEncryptedPastACertificateThatFailsAndSaysWhy) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kStartTls, true, "expired.pem"});
  TempDir dir;
  const ProgramResult r = RunIn(dir, Sender({"/HOST=127.0.0.1:" + Port(server.Port()), CaFile()}));
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  const Lines lines = JobLines(r);
  const std::size_t tls = IndexOf(lines, kVerified);
  ASSERT_LT(tls + 1, lines.size()) << r.out;
  EXPECT_TRUE(lines[tls].ends_with(", Zertifikat von localhost nicht gepr\xC3\xBC"
                                   "ft (certificate has expired)"))
      << r.out;
  // The hint must follow the session's line directly and repeat the same reason.
  EXPECT_EQ(lines[tls + 1],
            "> Hinweis: Zertifikat des Servers nicht vertrauensw\xC3\xBCrdig (certificate has expired); weiter "
            "verschl\xC3\xBCsselt, aber ohne Pr\xC3\xBC" "fung des Servers")
      << r.out;
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).tls, "TLSv1.3");
}

// Greeted with EHLO, STARTTLS offered.
SmtpScript OffersStartTls() {
  // Stops after the reply to EHLO, so each caller adds what happens next. In a reply of several
  // lines "250-" marks those with more to come and "250 " the last.
  return SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO ")).Reply({"250-localhost", "250-SIZE 1000000",
                                                                            "250 STARTTLS"});
}

TEST(SendMailTls, StartTlsWithABadCertificateSendsNothing) {
  if (!ScriptedSmtpServer::CanStartTls()) GTEST_SKIP();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  TempDir dir;
  for (const BadCertificate& c : kBadCertificates) {
    SCOPED_TRACE(c.file);
    ScriptedSmtpServer server(OffersStartTls().Answer("STARTTLS", "220 go ahead").StartTls(c.file));
    Lines args = Sender({"/HOST=127.0.0.1:" + Port(server.Port()), "/TLS=STARTTLS"});
    if (c.trust_test_ca) args.push_back(CaFile());
    const ProgramResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, 69) << r.Summary();
    const Lines lines = JobLines(r);
    // Without /CAFILE a line after it says to give one.
    ASSERT_GE(lines.size(), c.trust_test_ca ? 1u : 2u);
    // The error is the last line with /CAFILE and the one before it without: of six lines, index 5
    // or 4. The size check above keeps the unsigned subtraction from wrapping round.
    const std::string& failure = lines[lines.size() - (c.trust_test_ca ? 1 : 2)];
    EXPECT_TRUE(failure.starts_with(kUntrusted)) << r.out;
    EXPECT_GT(failure.size(), std::string(kUntrusted).size()) << "no reason: " << r.out;
    ASSERT_TRUE(server.WaitForSessionEnd());
    // A third command would mean that the job carried on after refusing the certificate.
    EXPECT_EQ(server.Commands().size(), 2u);  // EHLO, STARTTLS
  }
}

// Has no skip at the top: most rows need no handshake from the server and run without TLS support
// too.
TEST(SendMailTls, StartTlsFaults) {
  TempDir dir;
  struct Case {
    const char* name;
    // Set where the scripted server itself must speak TLS. Such a row is passed over without that
    // support, and gets /CAFILE only in the loop, so building the table needs no certificates.
    bool needs_tls;
    SmtpScript script;
    Lines args;
    int status;
    // Compared as a prefix, because the handshake errors end in a reason that the row leaves open.
    std::string line;  // the job's last line
    // How many commands the server may see, which shows where the job stopped: 1 is EHLO alone, 2
    // adds HELO or STARTTLS, and 5 is the full run of EHLO, MAIL, RCPT, DATA and QUIT.
    std::size_t commands;
  };
  // Rows with empty options run in the default mode. It falls back to plain text only where
  // STARTTLS is not offered: once it has been tried, a 454 or a broken handshake ends the job. In
  // the row with bytes behind the 220, the extra lines arrive before the handshake; if kept, they
  // would be read as the server's answer inside TLS.
  const Case cases[] = {
      {"required but not offered: a stripped STARTTLS sends nothing",
       false,
       SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO ")).Reply({"250-localhost", "250 PIPELINING"}).Silence(),
       {"/TLS=STARTTLS"},
       69,
       "> Fehler: Der Server bietet keine Verschl\xC3\xBCsselung (STARTTLS) an",
       1},
      {"required, and the server speaks HELO only",
       false,
       SmtpScript()
           .Reply("220 ready")
           .Answer(StartsWith("EHLO "), "502 unknown command")
           .Answer(StartsWith("HELO "), "250 hello")
           .Silence(),
       {"/TLS=STARTTLS"},
       69,
       "> Fehler: Der Server bietet keine Verschl\xC3\xBCsselung (STARTTLS) an",
       2},
      {"unencrypted bytes behind the 220",
       false,
       OffersStartTls().Expect("STARTTLS").Send("220 go ahead\r\n250-localhost\r\n250 AUTH PLAIN\r\n").Silence(),
       {},
       69,
       "> Fehler: Unverschl\xC3\xBCsselte Daten nach STARTTLS; Verbindung abgebrochen",
       2},
      {"454",
       false,
       OffersStartTls().Answer("STARTTLS", "454 4.7.0 TLS not available due to temporary reason").Silence(),
       {},
       75,
       "> Fehler: 454 4.7.0 TLS not available due to temporary reason",
       2},
      {"a close in the handshake",
       false,
       OffersStartTls().Answer("STARTTLS", "220 go ahead").CloseOnInput(),
       {},
       75,
       "> Fehler: Verbindung w\xC3\xA4hrend des TLS-Handshakes verloren: ",
       2},
      {"a server of TLS 1.0 alone",
       true,
       OffersStartTls().Answer("STARTTLS", "220 go ahead").StartTls("localhost.pem", "1.0"),
       {},
       69,
       "> Fehler: TLS-Handshake fehlgeschlagen: ",
       2},
      {"OFF: no STARTTLS, though offered",
       false,
       OffersStartTls()
           .Answer(StartsWith("MAIL FROM:"), "250 ok")
           .Answer(StartsWith("RCPT TO:"), "250 ok")
           .Answer("DATA", "354 go ahead")
           .ReceiveMessage()
           .Reply("250 accepted")
           .Answer("QUIT", "221 bye")
           .Close(),
       {"/TLS=OFF"},
       0,
       "> 221 bye",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_tls && !ScriptedSmtpServer::CanStartTls()) continue;
    ScriptedSmtpServer server(c.script);
    Lines args = Sender({"/HOST=127.0.0.1:" + Port(server.Port())});
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.needs_tls) args.push_back(CaFile());
    const ProgramResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    const Lines lines = JobLines(r);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_TRUE(lines.back().starts_with(c.line)) << r.out;
    ASSERT_TRUE(server.WaitForSessionEnd());
    server.ScriptErrors();
    EXPECT_EQ(server.Commands().size(), c.commands) << ::testing::PrintToString(server.Commands());
    // A mail may arrive only in the row that succeeds, never after a fault.
    EXPECT_EQ(server.Messages().size(), c.status == 0 ? 1u : 0u);
  }
}

TEST(SendMailTls, ACaFileThatCannotServeStopsTheJobBeforeAnyConnection) {
  TempDir dir;
  dir.WriteFile("kein.pem", "kein Zertifikat\n");
  // The script would accept a whole mail, so a job that did connect would get through and leave a
  // session behind.
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  const std::string host = "/HOST=127.0.0.1:" + Port(server.Port());
  struct Case {
    std::string ca_file;
    int status;
    std::string line;
  };
  // fehlt.pem is never written, while kein.pem exists but holds no certificate; the two get
  // different statuses.
  const Case cases[] = {
      {"fehlt.pem", 66, "> Fehler: CA-Datei fehlt.pem nicht gefunden"},
      {"kein.pem", 64, "> Fehler: CA-Datei kein.pem enth\xC3\xA4lt kein PEM-Zertifikat"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = RunIn(dir, Sender({host, "/TLS=SMTPS", "/CAFILE=" + c.ca_file}));
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    // Compares the whole output: the error must be the only line, with no hint and no sign of a
    // connection.
    EXPECT_EQ(JobLines(r), Lines{c.line}) << r.out;
  }
  // A wrong /TLS value must stop the job just as early, so it runs against the same server.
  const ProgramResult r = RunIn(dir, Sender({host, "/TLS=immer"}));
  EXPECT_EQ(r.exit_code, 64) << r.Summary();
  EXPECT_EQ(JobLines(r),
            Lines{"> Fehler: Ung\xC3\xBCltiger Wert immer f\xC3\xBCr /TLS "
                  "(m\xC3\xB6glich sind AUTO, STARTTLS, SMTPS und OFF)"})
      << r.out;
  // No session is expected, so there is no end of one to wait for; the server is stopped instead.
  // One look at Sessions() then covers all three runs.
  server.Stop();
  EXPECT_TRUE(server.Sessions().empty());
  server.ScriptErrors();
}

}  // namespace
}  // namespace tessiva::test
