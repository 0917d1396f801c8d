// tessiva.exe, the Windows build, run under Wine from Linux as a user's
// console would run it: its bytes on standard output, its exit status, and
// what it hands to SMTP servers on 127.0.0.1. Wine builds the Windows
// command line from these arguments with its own quoting, so no argument
// holds a double quote (the splitting rule itself is tested on raw texts).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/crlf_lines.h"
#include "support/mail_reader.h"
#include "support/parsed_message.h"
#include "support/random_bytes.h"
#include "support/real_smtp_server.h"
#include "support/run_program.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

using Env = std::map<std::string, std::string>;

// Runs `exe` through Wine: its path comes first in the argument list, the test's own arguments
// follow. `env` is laid over the two Wine settings, so a test can add a variable such as TZ or
// replace a setting, and without `input` the run is given none.
ProgramResult RunExe(std::vector<std::string> args, Env env = {},
                     const std::filesystem::path& exe = TESSIVA_WINDOWS_PROGRAM,
                     std::optional<std::string> input = std::nullopt) {
  ProgramRun run;
  run.input = std::move(input);
  run.program = TESSIVA_WINE;
  run.args = {exe.string()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = {{"WINEPREFIX", TESSIVA_WINEPREFIX}, {"WINEDEBUG", "-all"}};
  for (auto& [name, value] : env) run.env[name] = value;
  run.timeout = std::chrono::seconds(60);
  return RunProgram(run);
}

// A Linux path as a Windows program names it: Wine's drive Z: is the root.
std::string WindowsPath(const std::filesystem::path& path) {
  // "/tmp/x/a.bin" becomes "Z:\tmp\x\a.bin". Other bytes stay as they are, so a name with umlauts
  // keeps the encoding the caller gave it.
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The OEM codes of the letters the program's texts hold; the same in code
// pages 437 and 850, whichever Wine's console reports.
std::string Utf8ToOem(std::string text) {
  const std::pair<const char*, const char*> kLetters[] = {
      {"\xC3\xA4", "\x84"}, {"\xC3\xB6", "\x94"}, {"\xC3\xBC", "\x81"}, {"\xC3\x84", "\x8E"},
      {"\xC3\x96", "\x99"}, {"\xC3\x9C", "\x9A"}, {"\xC3\x9F", "\xE1"},
  };
  for (const auto& [utf8, oem] : kLetters) {
    // Each UTF-8 sequence in the table is two bytes long and its OEM code one, hence the 2. A
    // replacement thus shortens the text by a byte, so the search, which starts at the front each
    // time, comes to an end.
    for (std::size_t at; (at = text.find(utf8)) != std::string::npos;) text.replace(at, 2, oem);
  }
  return text;
}

// Compares whole lines without their line end: text before or behind the expected words makes it
// fail. HasLineStartingWith is for lines whose end varies.
bool HasLine(const ProgramResult& r, const std::string& line) {
  for (const std::string& l : SplitCrLf(r.out)) {
    if (l == line) return true;
  }
  return false;
}

std::string UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still zero from the initialiser, which asks the system to choose a
  // free one; getsockname() then fills in the choice.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // sin_port is in network byte order, so it must be converted before it is printed.
  return std::to_string(ntohs(address.sin_port));
}

TEST(WindowsProgram, HelpScreensReachTheConsoleInItsOemCodePage) {
  // The Linux build's screens under a UTF-8 locale are the reference; the
  // Windows build must give the same lines with OEM codes for the umlauts.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/?"}, {"/ras"}, {"/SECURITY"}, {"/EXAMPLES"}, {"/RAS", "/?"}}) {
    const std::string joined = args.empty() ? "(none)" : args.front();
    SCOPED_TRACE(joined);
    ProgramRun linux_run;
    linux_run.args = args;
    linux_run.env = {{"LC_ALL", "C.UTF-8"}};
    const ProgramResult reference = RunProgram(linux_run);
    ASSERT_EQ(reference.exit_code, 0) << reference.Summary();
    const ProgramResult r = RunExe(args);
    EXPECT_EQ(r.exit_code, 0) << r.Summary();
    // Utf8ToOem changes the umlauts and the sharp s alone, so everything else, line ends included,
    // must be the same byte for byte in both builds.
    EXPECT_EQ(r.out, Utf8ToOem(reference.out));
  }
  // Known bytes, so that the reference cannot hide a wrong conversion.
  const ProgramResult general = RunExe({});
  EXPECT_TRUE(HasLine(general, "  /TO        Empf\x84nger (getrennt durch \";\")"));
  EXPECT_TRUE(HasLine(general, "  /RAS       Hilfe f\x81r DF\x9A-Netzwerk-Optionen"));
  // Two CRs in a row would show that a CR LF had its LF expanded a second time on the way out.
  EXPECT_EQ(general.out.find("\r\r"), std::string::npos);
  // Visits each LF in turn. The test for at > 0 comes first because a LF at the very beginning has
  // no byte before it to look at.
  for (std::size_t at = general.out.find('\n'); at != std::string::npos; at = general.out.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && general.out[at - 1] == '\r') << "a line end without CR at byte " << at;
  }
}

// The shell opens out.txt as the program's standard output, so the program itself writes to a
// file. The bytes must equal those of the same screen taken through RunExe: OEM codes and CR LF,
// with no other conversion because the target is a file.
TEST(WindowsProgram, OutputRedirectedToAFileKeepsTheSameBytes) {
  TempDir dir;
  const std::filesystem::path file = dir / "out.txt";
  ProgramRun run;
  // RunExe cannot redirect, so the command is put together here as text for the shell. The Wine
  // settings stand in that text as assignments, and `exec` puts Wine in the shell's place.
  run.program = "/bin/sh";
  run.args = {"-c", "WINEPREFIX='" + std::string(TESSIVA_WINEPREFIX) + "' WINEDEBUG=-all exec '" + TESSIVA_WINE +
                        "' '" + TESSIVA_WINDOWS_PROGRAM + "' /RAS >'" + file.string() + "'"};
  const ProgramResult r = RunProgram(run);
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  EXPECT_EQ(ReadFileBytes(file), RunExe({"/RAS"}).out);
  EXPECT_NE(ReadFileBytes(file).find("Optionen f\x81r DF\x9A-Netzwerk:\r\n"), std::string::npos);
}

TEST(WindowsProgram, ExitStatusAndErrorLines) {
  TempDir dir;
  // The three bytes are UTF-8 for the right-to-left override. The literal is cut in two because
  // "f" is a hexadecimal digit and would otherwise be read as part of the escape \xAE; the other
  // split literals in these tests are cut for the same reason.
  const std::filesystem::path rlo_file = dir.WriteFile("rechnung\xE2\x80\xAE" "fdp.exe", "MZ");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  // In these cases 64 goes with a bad or absent address, 66 with an attachment that is not found
  // and 75 with a refused connection. The cases with an unknown option end with 75 as well: the
  // option gets a hint, and the job still goes on as far as the connection.
  const Case cases[] = {
      {{"/SUBJECT=x", "/REPLYTO=me@example.com"}, 64, "> Fehler: Empf\x84ngeradresse fehlt"},
      {{"/TO=a@example.com"}, 64, "> Fehler: Absenderadresse fehlt"},
      {{"/TO=a@example.com", "/REPLYTO=me@example.com", "/ATT=" + WindowsPath(dir / "fehlt.bin")},
       66,
       "> Fehler: Anhang " + WindowsPath(dir / "fehlt.bin") + " nicht gefunden"},
      {{"/TO=a@example.com", "/REPLYTO=me@example.com", "/HOST=127.0.0.1:" + UnusedPort()},
       75,
       "> Fehler: 500 Connection refused (Winsock error #10061)"},
      {{"/TO=a@example.org> NOTIFY=NEVER", "/REPLYTO=me@example.com"},
       64,
       "> Fehler: Ung\x81ltige Empf\x84ngeradresse a@example.org> NOTIFY=NEVER"},
      // In code page 1252 as in UTF-8: an international address is refused.
      {{"/TO=j\xC3\xBCrgen@example.com", "/REPLYTO=me@example.com"},
       64,
       "> Fehler: Internationale Adressen werden noch nicht unterst\x81tzt: j\x81rgen@example.com"},
      // A character that turns the text's direction cannot reach the
      // program: code page 1252 has none, and the narrow command line holds
      // "?" in its place, which names no file.
      {{"/TO=a@example.com", "/REPLYTO=me@example.com", "/ATT=" + WindowsPath(rlo_file)},
       66,
       "> Fehler: Anhang " + WindowsPath(dir / "rechnung?fdp.exe") + " nicht gefunden"},
      // Here a first argument that begins with "/" is always an option,
      // told by the letters of its name alone.
      {{"/etc/rep/mial.txt", "/TO=a@example.com", "/REPLYTO=me@example.com", "/HOST=127.0.0.1:" + UnusedPort()},
       75,
       "> Hinweis: Unbekannte Option /etc wird ignoriert"},
      {{"/TO=a@example.com", "/SUBJCT=x", "/REPLYTO=me@example.com", "/HOST=127.0.0.1:" + UnusedPort()},
       75,
       "> Hinweis: Unbekannte Option /SUBJCT wird ignoriert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult r = RunExe(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    // The expected texts are in the console's code page, as RunExe returns the raw output: \x84
    // and \x81 are the two umlauts, even where the argument gave them in UTF-8.
    EXPECT_TRUE(HasLine(r, c.line)) << r.out;
  }
}

// Replies are shown on the console, so control bytes in them must not act there. ESC, BEL and a
// bare CR come out as the visible texts \x1b, \x07 and \x0d, while a tab stays a tab.
TEST(WindowsProgram, ServerTextReachesTheConsoleWithItsControlBytesEscaped) {
  // The 554 reply holds a bare CR followed by "250 OK". That must stay part of the refusal: taken
  // as a line end, it would make the rest look like a second, positive reply.
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 \x1b]0;Titel\x07\x1b[2Jbereit")
                                .Answer("EHLO tester", "250 hallo\tdu")
                                .Answer("MAIL FROM:<me@example.com>", "554 abgelehnt\r250 OK")
                                .Answer("QUIT", "221 bye")
                                .Close());
  // USERID sets the name the client greets with, so that the script can expect exactly "EHLO
  // tester".
  const ProgramResult r = RunExe({"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                  "/USERID=tester", "/REPLYTO=me@example.com"});
  EXPECT_EQ(r.exit_code, 69) << r.Summary();
  EXPECT_TRUE(HasLine(r, "> 220 \\x1b]0;Titel\\x07\\x1b[2Jbereit")) << r.out;
  EXPECT_TRUE(HasLine(r, "> 250 hallo\tdu")) << r.out;
  EXPECT_TRUE(HasLine(r, "> 554 abgelehnt\\x0d250 OK")) << r.out;
  EXPECT_TRUE(HasLine(r, "> Fehler: 554 abgelehnt\\x0d250 OK")) << r.out;
  // The lines above show that the escaped texts are there; this shows that neither raw byte
  // slipped through anywhere else in the output.
  EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos);
  ASSERT_TRUE(server.WaitForSessionEnd());
}

// One job that takes its settings from a script and its text from standard input, both beginning
// with a UTF-8 byte order mark. The script also holds a line to be ignored and the command line a
// stray word, and each must give a hint without stopping the job.
TEST(WindowsProgram, AScriptWithAByteOrderMarkAndATextFromStandardInput) {
  TempDir dir;
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  // Saved by an editor that marks UTF-8: the mark must not spoil HOST.
  const std::filesystem::path script = dir.WriteFile(
      "job.txt", "\xEF\xBB\xBFHOST=127.0.0.1:" + std::to_string(server.Port()) +
                     "\r\nTO=a@example.com\r\nSUBJECT = nein\r\nREPLYTO=me@example.com\r\n");
  // Binary: CR LF stays one line end, and a Ctrl-Z byte ends nothing.
  const std::string text = "Erste Zeile\r\n\r\nzweite\nmit \x1A darin\r\n.\r\nletzte Zeile\r\n";
  // "/BODY=-" takes the text from standard input, which gets a byte order mark of its own in
  // front. The body expected further down begins with "Erste Zeile", so the mark must be gone by
  // then.
  const ProgramResult r =
      RunExe({WindowsPath(script), "zwei.txt", "/BODY=-", "/USERID=client.example.com"}, {}, TESSIVA_WINDOWS_PROGRAM,
             "\xEF\xBB\xBF" + text);
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  EXPECT_TRUE(HasLine(r, "> Hinweis: Zeile 3 in " + WindowsPath(script) + " wird ignoriert (Leerzeichen um =)"))
      << r.out;
  EXPECT_TRUE(HasLine(r, "> Hinweis: Argument zwei.txt wird ignoriert")) << r.out;
  ASSERT_TRUE(server.WaitForSessionEnd());
  ASSERT_EQ(server.Messages().size(), 1u);
  const std::string& message = server.Messages()[0].text;
  const std::size_t header_end = message.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_NE(message.find("\r\nSubject: \r\n"), std::string::npos);
  // The four bytes skipped are the CR LF CR LF that ends the header. In the text the bare LF after
  // "zweite" has become CR LF, the Ctrl-Z byte is still there, and the line with a single dot has
  // not ended the message early.
  EXPECT_EQ(message.substr(header_end + 4), "Erste Zeile\r\n\r\nzweite\r\nmit \x1A darin\r\n.\r\nletzte Zeile\r\n");

  // Recipients are separated by semicolons, so "a@x, b@x" counts as one address and is refused.
  // The error names the right separator.
  const ProgramResult commas = RunExe({"/HOST=127.0.0.1:1", "/TO=a@x, b@x", "/REPLYTO=me@example.com"});
  EXPECT_EQ(commas.exit_code, 64) << commas.Summary();
  EXPECT_TRUE(HasLine(commas, "> Fehler: Ung\x81ltige Empf\x84ngeradresse a@x, b@x (mehrere Adressen mit ; trennen)"))
      << commas.out;
}

// Interrupts a job that waits for a reply. The shell must send the signal after the client has
// begun its session, otherwise the test would show no more than an early end of the program.
TEST(WindowsProgram, CtrlCGivesUpTheSendAndSaysSo) {
  // Wine hands a SIGINT to the console's control handlers as Ctrl+C.
  TempDir dir;
  // The greeting is the only reply. The client sends EHLO and then waits, which gives the signal a
  // fixed point in the session to arrive at.
  ScriptedSmtpServer server(SmtpScript().Reply("220 bereit").Silence());
  // The words behind the shell script become $0 and $@, so Wine and its arguments need no quoting
  // inside it. `kill -0` sends no signal and merely asks whether the process is there: the loop
  // also ends when the program stops before it writes "> EHLO ". The shell then prints out.txt and
  // passes on the program's status.
  ProgramRun run;
  run.program = "/bin/sh";
  run.working_dir = dir.Path();
  // The program's lines go to a file, which the shell watches for the
  // command whose reply never comes.
  run.args = {"-c",
              "\"$0\" \"$@\" >out.txt & pid=$!\n"
              "while kill -0 $pid 2>/dev/null && ! grep -qF '> EHLO ' out.txt; do sleep 0.05; done\n"
              "kill -INT $pid; wait $pid; status=$?; cat out.txt; exit $status",
              TESSIVA_WINE, TESSIVA_WINDOWS_PROGRAM, "/HOST=127.0.0.1:" + std::to_string(server.Port()),
              "/TO=a@example.com", "/REPLYTO=me@example.com"};
  run.env = {{"WINEPREFIX", TESSIVA_WINEPREFIX}, {"WINEDEBUG", "-all"}};
  run.timeout = std::chrono::seconds(60);
  const ProgramResult r = RunProgram(run);
  // 130 is 128 plus 2, the number of SIGINT. A shell reports the same status for a process that
  // the signal killed, so it takes the last line below to show that the program itself gave up the
  // job.
  EXPECT_EQ(r.exit_code, 130) << r.Summary();
  const std::vector<std::string> lines = SplitCrLf(r.out);
  ASSERT_FALSE(lines.empty()) << r.Summary();
  EXPECT_EQ(lines.back(), "> Fehler: Versand abgebrochen");
  server.Stop();
  server.ScriptErrors();
  EXPECT_TRUE(server.Messages().empty());
}

// Interrupts a save while the temporary file is being written. The file that was to be replaced
// must keep its old content, and the temporary file must be gone.
TEST(WindowsProgram, CtrlCWhileSavingLeavesNothing) {
  TempDir dir;
  // The old target: its three bytes are compared at the end, to show that the message never took
  // its place.
  dir.WriteFile("nachricht.eml", "alt");
  // Sparse: its encoding takes far longer than the wait for the first
  // mebibyte of the temporary file.
  std::filesystem::resize_file(dir.WriteFile("gross.bin", ""), 200u << 20);
  // As in the test above, but the loop waits for the temporary file to be larger than one
  // mebibyte, so the signal arrives in the middle of the writing. The shell removes out.txt after
  // printing it, because the folder's content is compared afterwards.
  ProgramRun run;
  run.program = "/bin/sh";
  run.working_dir = dir.Path();
  run.args = {"-c",
              "\"$0\" \"$@\" >out.txt & pid=$!\n"
              "while kill -0 $pid 2>/dev/null &&"
              " ! find . -maxdepth 1 -name '.nachricht.eml.tessiva-unfertig-*' -size +1M | grep -q .; do sleep 0.05; done\n"
              "kill -INT $pid; wait $pid; status=$?; cat out.txt; rm out.txt; exit $status",
              TESSIVA_WINE, TESSIVA_WINDOWS_PROGRAM, "/TO=a@example.com", "/REPLYTO=me@example.com", "/ATT=gross.bin",
              "/SAVEAS=nachricht.eml"};
  run.env = {{"WINEPREFIX", TESSIVA_WINEPREFIX}, {"WINEDEBUG", "-all"}};
  run.timeout = std::chrono::seconds(60);
  const ProgramResult r = RunProgram(run);
  EXPECT_EQ(r.exit_code, 130) << r.Summary();
  const std::vector<std::string> lines = SplitCrLf(r.out);
  ASSERT_FALSE(lines.empty()) << r.Summary();
  EXPECT_EQ(lines.back(), "> Fehler: Versand abgebrochen");
  std::vector<std::string> names;
  // The iterator gives names that begin with a dot too, so a temporary file left behind would be
  // in the list. Its order is unspecified, hence the sort before the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"gross.bin", "nachricht.eml"}));
  EXPECT_EQ(ReadFileBytes(dir / "nachricht.eml"), "alt");
}

// A whole job against the real server: settings, two recipients, attachment and text come from a
// script, the subject from the command line. The message is then parsed and compared part by part.
TEST(WindowsProgram, SendsTextAndAttachmentToARealServerByteForByte) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServer server;
  TempDir dir;
  const std::string binary = RandomBytes(30000, 7);
  const std::filesystem::path attachment = dir.WriteFile("messwerte.bin", binary);
  // The script and its text in the ANSI code page, as a Windows editor saves them.
  const std::filesystem::path script = dir.WriteFile(
      "mail.txt", "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                      "\r\n"
                      "SENDER=absender@example.com\r\n"
                      "TO=anna@example.com;bernd@example.com\r\n"
                      "ATT=" + WindowsPath(attachment) +
                      "\r\n"
                      "BODYBEGIN\r\n"
                      "Liebe Anna,\r\n"
                      "anbei die Messwerte f\xFCr M\xE4rz.\r\n"
                      ".\r\n"
                      "Gr\xFC\xDF" "e\r\n"
                      "BODYEND\r\n");
  // The subject's blanks make Wine quote the argument in the command line.
  const ProgramResult r = RunExe({WindowsPath(script), "/SUBJECT=Messwerte aus Wine"});
  ASSERT_EQ(r.exit_code, 0) << r.Summary();

  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_EQ(message.sender, "absender@example.com");
  // The semicolon in the TO line separates the recipients, and the envelope must name each of them
  // in that order.
  EXPECT_EQ(message.recipients, (std::vector<std::string>{"anna@example.com", "bernd@example.com"}));
  const ParsedMessage parsed = ParseMessageFile(message.file);
  EXPECT_TRUE(parsed.defects.empty());
  EXPECT_EQ(parsed.content_type, "multipart/mixed");
  EXPECT_EQ(parsed.Header("Subject"), "Messwerte aus Wine");
  EXPECT_EQ(parsed.text_charset, "iso-8859-1");
  // The letters have the same codes in code page 1252 and in Latin-1, so the bytes of the script
  // are the bytes expected here. The line with a single dot inside the text block is ordinary text
  // and must arrive.
  EXPECT_EQ(parsed.text, "Liebe Anna,\r\nanbei die Messwerte f\xFCr M\xE4rz.\r\n.\r\nGr\xFC\xDF" "e\r\n");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].filename, "messwerte.bin");
  // Compared inside EXPECT_TRUE so that a failure does not print 30000 binary bytes twice.
  EXPECT_TRUE(parsed.attachments[0].data == binary) << "the attachment arrived changed";
}

// Umlauts in names, subject, text and file name start out in the script's ANSI code page. Headers
// must carry them encoded and the text as Latin-1 bytes, and a mail reader must get all of them
// back.
TEST(WindowsProgram, GermanHeadersAndNamesGoEncodedInLatin1) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServer server;
  TempDir dir;
  // Wine gives the file its name in UTF-8 on this side.
  const std::filesystem::path attachment = dir.WriteFile("\xC3\x9C" "bersicht M\xC3\xA4rz.pdf", "%PDF-1.4");
  // The same file name as above, but in code page 1252, since it goes into the script: \xDC here
  // is the letter that is \xC3\x9C on the disk. Wine has to match the two for the attachment to be
  // found.
  const std::string windows_attachment = WindowsPath(dir / "\xDC" "bersicht M\xE4rz.pdf");
  const std::string script_text = "SENDER=J\xFCrgen M\xFCller <absender@example.com>\r\n"
                                  "TO=Anna B\xE4r <anna@example.com>\r\n"
                                  "SUBJECT=Pr\xFC" "fbericht M\xE4rz: 1.234,56 \xBD\r\n"
                                  "ATT=" + windows_attachment + "\r\n"
                                  "BODYBEGIN\r\nGr\xFC\xDF" "e aus K\xF6ln\r\nBODYEND\r\n";
  const std::filesystem::path script = dir.WriteFile("mail.txt", script_text);
  const ProgramResult r = RunExe({WindowsPath(script), "/HOST=127.0.0.1:" + std::to_string(server.Port())});
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const std::string raw = server.Messages().at(0).Data();
  // Not one raw 8-bit byte in the header.
  const std::string header = raw.substr(0, raw.find("\r\n\r\n"));
  // The cast is needed because char may be signed: a byte such as \xFC would then be negative and
  // never count as greater than 127.
  EXPECT_EQ(std::count_if(header.begin(), header.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }), 0)
      << header;
  MailReaderView read = ReadAsMailReader(raw);
  // Encoded words inside the quoted name= are for older readers; this one
  // notes that RFC 2047 does not provide for them.
  std::erase_if(read.defects, [](const std::string& defect) {
    // Both texts are compared in full and belong to part 2, the attachment. Any other defect, or
    // the same one in another part, stays in the list and fails the test.
    return defect == "2 Content-Type: InvalidHeaderDefect: encoded word inside quoted string" ||
           defect == "2 Content-Type: InvalidHeaderDefect: missing trailing whitespace after encoded-word";
  });
  // The streamed part is evaluated only when the expectation fails, and then the list has a first
  // element.
  EXPECT_TRUE(read.defects.empty()) << read.defects.front();
  // The leading number in a key is the part: 0 for the message itself, 1 for the text, 2 for the
  // attachment. Decoded headers and file names are compared in UTF-8, the text's body in its own
  // Latin-1 bytes.
  EXPECT_EQ(read.headers["0 Subject"], "Pr\xC3\xBC" "fbericht M\xC3\xA4rz: 1.234,56 \xC2\xBD");
  EXPECT_EQ(read.headers["0 From"], "J\xC3\xBCrgen M\xC3\xBCller <absender@example.com>");
  EXPECT_EQ(read.headers["0 To"], "Anna B\xC3\xA4r <anna@example.com>");
  EXPECT_EQ(read.parameters["1 Content-Type charset"], "iso-8859-1");
  EXPECT_EQ(read.bodies[1], "Gr\xFC\xDF" "e aus K\xF6ln\r\n");
  EXPECT_EQ(read.filenames[2], "\xC3\x9C" "bersicht M\xC3\xA4rz.pdf");
  EXPECT_EQ(read.parts.at(2), "2 application/pdf");
  EXPECT_EQ(read.bodies[2], "%PDF-1.4");
}

// First a save that works, then one into a folder that is not there. The second must leave the
// first file as the only entry, without creating the folder or a temporary file.
TEST(WindowsProgram, SaveAsWritesTheMessageOrLeavesNothing) {
  TempDir dir;
  // Wine reads the arguments as UTF-8 and hands them on in the ANSI code page.
  const std::vector<std::string> args = {"/TO=a@example.com", "/REPLYTO=me@example.com",
                                         "/SUBJECT=Pr\xC3\xBC" "fung", "/HOST=127.0.0.1:" + UnusedPort()};
  // The arguments name a port on which nothing listens. Status 0 therefore also shows that saving
  // needs no connection to the server.
  std::vector<std::string> save = args;
  save.push_back("/SAVEAS=" + WindowsPath(dir / "nachricht.eml"));
  ProgramResult r = RunExe(save);
  EXPECT_EQ(r.exit_code, 0) << r.Summary();
  EXPECT_TRUE(HasLine(r, "> Nachricht in " + WindowsPath(dir / "nachricht.eml") + " gespeichert")) << r.out;
  const std::string saved = ReadFileBytes(dir / "nachricht.eml");
  // The subject arrives as the UTF-8 bytes C3 BC, is turned into the single byte FC of the ANSI
  // code page and appears in the header as =FC.
  EXPECT_NE(saved.find("\r\nSubject: =?iso-8859-1?Q?Pr=FCfung?=\r\n"), std::string::npos) << saved;
  EXPECT_TRUE(saved.ends_with("\r\n\r\n")) << saved;  // the header's end; the text is empty

  // Into a folder that does not exist: 73, and no file anywhere.
  save.back() = "/SAVEAS=" + WindowsPath(dir / "fehlt" / "nachricht.eml");
  r = RunExe(save);
  EXPECT_EQ(r.exit_code, 73) << r.Summary();
  // Searches for the beginning of the message instead of a whole line, because the path and the
  // system's own words follow it.
  EXPECT_NE(r.out.find("> Fehler: Die Nachricht kann nicht gespeichert werden: Cannot create file '"),
            std::string::npos)
      << r.out;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"nachricht.eml"});
}

// Saves over several kinds of target. An existing file gets the new message and keeps its write
// protection, a device takes the message without a file being made, and a folder is refused. After
// each case the folder is listed to find anything left behind.
TEST(WindowsProgram, SaveAsReplacesAFileAsItWasAndWritesIntoADevice) {
  struct Case {
    const char* name;
    std::string target;    // as the Windows program is given it
    std::string file;      // the file in the folder that takes the message; empty: none
    bool read_only;        // the file there beforehand, and afterwards
    int exit_code;
    std::string line;      // the job's last line, after "> "
  };
  TempDir dir;
  // The closing backslash counts towards the length. If this text has 40 characters, the name
  // below gets 215 times "n" and ".eml", and 40 + 215 + 4 gives the full 259.
  const std::string folder = WindowsPath(dir.Path()) + "\\";
  // The ANSI calls take a path of 259 characters: the longest name there
  // is, and its temporary name must fit too.
  const std::string longest = std::string(259 - folder.size() - 4, 'n') + ".eml";
  const Case cases[] = {
      {"an existing file", folder + "nachricht.eml", "nachricht.eml", false, 0, ""},
      {"a read-only file", folder + "nachricht.eml", "nachricht.eml", true, 0, ""},
      {"the longest name the folder takes", folder + longest, longest, false, 0, ""},
      // A character device (GetFileType's FILE_TYPE_CHAR): no file is made.
      {"the NUL device", "NUL", "", false, 0, ""},
      {"a folder", folder + "ordner", "", false, 73,
       "Fehler: Die Nachricht kann nicht gespeichert werden: Cannot create file '" + folder + "ordner': Is a directory"},
  };
  // Made once and kept through the loop: it is the target of the last case and so belongs in the
  // expected listing of every case.
  std::filesystem::create_directory(dir / "ordner");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file.empty()) {
      dir.WriteFile(c.file, "alt");
      // The protection is set after writing, since WriteFile could not open a read-only file for
      // its "alt".
      if (c.read_only) std::filesystem::permissions(dir / c.file, std::filesystem::perms::owner_read |
                                                                      std::filesystem::perms::group_read |
                                                                      std::filesystem::perms::others_read);
    }
    // RunExe sets no working folder, and here it matters: a file made by mistake under the
    // relative name NUL would land in this folder and show up in the listing.
    ProgramRun run;
    run.program = TESSIVA_WINE;
    run.working_dir = dir.Path();
    run.args = {TESSIVA_WINDOWS_PROGRAM, "/TO=a@example.com", "/REPLYTO=me@example.com", "/SAVEAS=" + c.target};
    run.env = {{"WINEPREFIX", TESSIVA_WINEPREFIX}, {"WINEDEBUG", "-all"}};
    run.timeout = std::chrono::seconds(60);
    const ProgramResult r = RunProgram(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Summary();
    const std::vector<std::string> lines = SplitCrLf(r.out);
    ASSERT_FALSE(lines.empty()) << r.Summary();
    // An empty `line` in the table stands for the usual success message, which repeats the target
    // exactly as it was given.
    EXPECT_EQ(lines.back(), "> " + (c.line.empty() ? "Nachricht in " + c.target + " gespeichert" : c.line));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"ordner"};
    // Put in front because both file names used here begin with "n" and sort before "ordner", as
    // the sorted list of names does.
    if (!c.file.empty()) expected.insert(expected.begin(), c.file);
    EXPECT_EQ(names, expected);  // no temporary file, no file named NUL
    if (!c.file.empty()) {
      // "alt" has no such header, so finding it proves that the message has replaced the old
      // content.
      EXPECT_NE(ReadFileBytes(dir / c.file).find("\r\nTo: a@example.com\r\n"), std::string::npos);
      const auto perms = std::filesystem::status(dir / c.file).permissions();
      // Checks both directions: the read-only file must still lack the owner's write bit, and the
      // other files must have it.
      EXPECT_EQ((perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none, c.read_only);
      std::filesystem::permissions(dir / c.file, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      // Each case starts from a folder that holds nothing but "ordner"; a file left here would
      // turn up in the next listing.
      std::filesystem::remove(dir / c.file);
    }
  }
}

// The same letters pass through three encodings: the script has them in the ANSI code page, the
// server compares UTF-8, and the console would show OEM codes. A right and a wrong password are
// tried against one server.
TEST(WindowsProgram, LogsInWithCredentialsFromAScriptInTheAnsiCodePage) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  // The server compares the bytes: UTF-8, which the program converts to.
  RealSmtpServerAuth auth{"j\xC3\xBCrgen", "Gr\xC3\xBC\xC3\x9F" "e 42"};
  auth.without_tls = true;  // on 127.0.0.1
  RealSmtpServer server(auth, std::nullopt);
  TempDir dir;
  const std::filesystem::path script = dir.WriteFile(
      "login.txt", "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                       "\r\n"
                       "LOGIN=j\xFCrgen\r\n"
                       "PASSWORD=Gr\xFC\xDF" "e 42\r\n"
                       "SENDER=absender@example.com\r\n"
                       "TO=anna@example.com\r\n");
  // The server speaks without encryption here, and TLS=OFF makes the client log in over the plain
  // connection.
  const ProgramResult r = RunExe({WindowsPath(script), "/TLS=OFF"});
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  EXPECT_TRUE(HasLine(r, "> AUTH PLAIN ****")) << r.out;
  EXPECT_TRUE(HasLine(r, "> 235 2.7.0 Authentication successful")) << r.out;
  // The password must not appear in the output in either single-byte encoding: \xFC\xDF are the
  // script's bytes, \x81\xE1 the same letters in OEM codes.
  EXPECT_EQ(r.out.find("Gr\xFC\xDF" "e"), std::string::npos);
  EXPECT_EQ(r.out.find("Gr\x81\xE1" "e"), std::string::npos);  // nor in the console's code page
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, "j\xC3\xBCrgen");

  // A wrong password: refused, and nothing sent.
  dir.WriteFile("falsch.txt", "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\nLOGIN=j\xFCrgen\r\nPASSWORD=Gr\xFC\xDF" "e 43\r\n"
                                  "SENDER=absender@example.com\r\nTO=anna@example.com\r\n");
  const ProgramResult wrong = RunExe({WindowsPath(dir.Path() / "falsch.txt"), "/TLS=OFF"});
  EXPECT_EQ(wrong.exit_code, 77) << wrong.Summary();
  EXPECT_TRUE(HasLine(wrong, "> Fehler: Anmeldung abgelehnt: 535 5.7.8 Authentication credentials invalid"))
      << wrong.out;
  // Still the one message from the successful run: the refused login has delivered nothing.
  EXPECT_EQ(server.Messages().size(), 1u);
}

// The password from the first line a command prints through cmd /c, and
// from a generic credential of the Credential Manager; neither shown.
TEST(WindowsProgram, LogsInWithThePasswordFromACommandOrTheCredentialManager) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServerAuth auth{"anna@example.com", "s3cret-Pass"};
  auth.without_tls = true;  // on 127.0.0.1
  RealSmtpServer server(auth, std::nullopt);
  TempDir dir;
  // The lines that the scripts below share. Each adds its own way of getting at the password, so a
  // difference in the result comes from that.
  const std::string message = "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                              "\r\nSENDER=absender@example.com\r\nTO=bernd@example.com\r\n";
  // The command prints two lines, and "zweite" must not become part of the password. There is no
  // blank before the "&" because echo would print it as well, and the password would then end in a
  // blank.
  dir.WriteFile("cmd.txt", message + "LOGIN=anna@example.com\r\nPASSWORDCMD=echo s3cret-Pass& echo zweite\r\n");
  const ProgramResult command = RunExe({WindowsPath(dir.Path() / "cmd.txt"), "/TLS=OFF"});
  ASSERT_EQ(command.exit_code, 0) << command.Summary() << server.Log();
  EXPECT_TRUE(HasLine(command, "> AUTH PLAIN ****")) << command.out;
  EXPECT_EQ(command.out.find("s3cret"), std::string::npos);

  // This command prints the right password and then fails with status 3. The job must end on the
  // status instead of using what was printed.
  dir.WriteFile("failing.txt", message + "LOGIN=anna@example.com\r\nPASSWORDCMD=echo s3cret-Pass& exit /b 3\r\n");
  const ProgramResult failing = RunExe({WindowsPath(dir.Path() / "failing.txt"), "/TLS=OFF"});
  EXPECT_EQ(failing.exit_code, 64) << failing.Summary();
  EXPECT_TRUE(HasLine(failing, "> Fehler: PASSWORDCMD ist fehlgeschlagen (Exit-Status 3)")) << failing.out;
  EXPECT_EQ(failing.out.find("s3cret"), std::string::npos);

  const std::filesystem::path writer =
      std::filesystem::path(TESSIVA_WINDOWS_PROGRAM).parent_path() / "tests" / "credential_writer.exe";
  // The helper stores the credential in the Wine prefix, outside the test's folder. It therefore
  // outlives this run, and the program finds it in a process of its own.
  const ProgramResult written = RunExe({"tessiva-test-smtp", "anna@example.com", "s3cret-Pass"}, {}, writer);
  ASSERT_EQ(written.exit_code, 0) << written.Summary();
  dir.WriteFile("credential.txt", message + "CREDENTIAL=tessiva-test-smtp\r\n");
  const ProgramResult stored = RunExe({WindowsPath(dir.Path() / "credential.txt"), "/TLS=OFF"});
  // Deleted before the status of the run is asserted: a failing ASSERT leaves the test at once and
  // would leave the credential in the prefix.
  RunExe({"/delete", "tessiva-test-smtp"}, {}, writer);
  ASSERT_EQ(stored.exit_code, 0) << stored.Summary() << server.Log();
  EXPECT_TRUE(HasLine(stored, "> AUTH PLAIN ****")) << stored.out;
  EXPECT_EQ(stored.out.find("s3cret"), std::string::npos);
  // Two messages, from the command and from the stored credential. The failing command in between
  // must have sent none, or the second entry would not be the credential's.
  ASSERT_TRUE(server.WaitForMessages(2)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, "anna@example.com");
  EXPECT_EQ(server.Messages().at(1).login, "anna@example.com");

  // The same script as before, now that its credential has been deleted.
  const ProgramResult missing = RunExe({WindowsPath(dir.Path() / "credential.txt"), "/TLS=OFF"});
  EXPECT_EQ(missing.exit_code, 64) << missing.Summary();
  EXPECT_TRUE(HasLine(missing, "> Fehler: CREDENTIAL: keine generische Anmeldeinformation tessiva-test-smtp gefunden"))
      << missing.out;
}

// One bad recipient out of two stops the whole message, although the server accepts the other. The
// error has to name the address that was refused, with the server's own reply.
TEST(WindowsProgram, ARefusedRecipientIsNamedAndNothingIsSent) {
  ScriptedSmtpServer server(SmtpScript::Greeted()
                                .Answer(StartsWith("MAIL FROM:"), "250 ok")
                                .Answer("RCPT TO:<bad@example.com>", "550 no such user")
                                .Answer("RCPT TO:<good@example.com>", "250 ok")
                                .Answer("QUIT", "221 bye")
                                .Close());
  const ProgramResult r =
      RunExe({"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=bad@example.com;good@example.com",
              "/REPLYTO=me@example.com"});
  EXPECT_EQ(r.exit_code, 69) << r.Summary();
  EXPECT_TRUE(HasLine(r, "> Fehler: Empf\x84nger <bad@example.com> abgelehnt: 550 no such user")) << r.out;
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands().back(), "QUIT");  // after both recipients, and no DATA
  // One command from the greeting, then MAIL, two RCPT and QUIT make five; a DATA command would
  // make a sixth.
  EXPECT_EQ(server.Commands().size(), 5u);
  EXPECT_TRUE(server.Messages().empty());
}

// TLS through Schannel, against peers that speak it through OpenSSL and
// Python. Wine checks no address against a certificate, so the server is
// "localhost".
std::string TrustTheTestCa() { return "/CAFILE=" + WindowsPath(TestCertificates::Get().CaFile()); }

// For lines with a fixed beginning whose end depends on the system or the session, such as the
// reason a certificate was refused or the cipher in use.
bool HasLineStartingWith(const ProgramResult& r, const std::string& prefix) {
  for (const std::string& l : SplitCrLf(r.out)) {
    if (l.starts_with(prefix)) return true;
  }
  return false;
}

TEST(WindowsProgram, LogsInAfterStartTlsWithThePasswordFromTheEnvironment) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  // AUTH is offered only once the session is encrypted; with a login AUTO
  // requires STARTTLS.
  RealSmtpServer server(RealSmtpServerAuth{"anna@example.com", "s3cret-Pass"}, RealSmtpServerTls{});
  // The password comes through the environment and is given neither as an argument nor in a
  // script. The host is written as "localhost" because the certificate is checked against that
  // name.
  const ProgramResult r = RunExe({"/HOST=localhost:" + std::to_string(server.Port()), TrustTheTestCa(),
                                  "/LOGIN=anna@example.com", "/REPLYTO=anna@example.com", "/TO=bernd@example.com"},
                                 {{"TESSIVA_PASSWORD", "s3cret-Pass"}});
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  EXPECT_TRUE(HasLine(r, "> AUTH PLAIN ****")) << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, "anna@example.com");
  // The server notes how the session was encrypted; an empty text would mean that the message came
  // over a plain connection.
  EXPECT_FALSE(server.Messages().at(0).tls.empty());
}

// The connection is encrypted from its first byte, with no STARTTLS command, and carries an
// attachment large enough to need many TLS records.
TEST(WindowsProgram, ImplicitTlsDeliversAMegabyteAttachmentByteForByte) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kImplicit});
  TempDir dir;
  // 1 << 20 is 1,048,576 bytes. A TLS record holds at most 16,384 bytes of plaintext, so the
  // attachment alone takes at least 64 of them, and a fault at a record boundary would change the
  // data.
  const std::string binary = RandomBytes(1 << 20, 16);
  const std::filesystem::path attachment = dir.WriteFile("messwerte.bin", binary);
  const ProgramResult r = RunExe({"/HOST=localhost:" + std::to_string(server.Port()), "/TLS=SMTPS", TrustTheTestCa(),
                                  "/TO=anna@example.com", "/REPLYTO=absender@example.com",
                                  "/ATT=" + WindowsPath(attachment)});
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  // Wine's Schannel has TLS 1.2 at most.
  EXPECT_TRUE(HasLineStartingWith(r, "> TLS 1.2, ") || HasLineStartingWith(r, "> TLS 1.3, ")) << r.out;
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_FALSE(message.tls.empty());
  const ParsedMessage parsed = ParseMessageFile(message.file);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_TRUE(parsed.attachments[0].data == binary) << "the attachment arrived changed";
}

// Each case must end before a single SMTP command is sent, whether the certificate fails its check
// or the server offers too old a protocol.
TEST(WindowsProgram, ImplicitTlsRefusesEachBadCertificateAndAnOldProtocol) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  struct Case {
    const char* certificate;
    bool trust_test_ca;
    const char* max_version;
    const char* line;
  };
  const char* const untrusted = "> Fehler: Zertifikat des Servers nicht vertrauensw\x81rdig: ";
  // The unrelated CA and the forged one are what the chain policy alone lets pass.
  const Case cases[] = {
      {"other-name.pem", true, "", untrusted},    {"self-signed.pem", true, "", untrusted},
      {"expired.pem", true, "", untrusted},       {"localhost.pem", false, "", untrusted},
      {"unrelated.pem", true, "", untrusted},     {"unrelated-leaf.pem", true, "", untrusted},
      {"forged.pem", true, "", untrusted},        {"forged-leaf.pem", true, "", untrusted},
      {"localhost.pem", true, "1.0", "> Fehler: TLS-Handshake fehlgeschlagen: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.max_version);
    // StartTls is the script's first step, so the server begins the handshake without a greeting
    // in plain text, as the client expects under TLS=SMTPS.
    ScriptedSmtpServer server(SmtpScript().StartTls(c.certificate, c.max_version));
    std::vector<std::string> args = {"/HOST=localhost:" + std::to_string(server.Port()), "/TLS=SMTPS",
                                     "/TO=a@example.com", "/REPLYTO=me@example.com"};
    if (c.trust_test_ca) args.push_back(TrustTheTestCa());
    const ProgramResult r = RunExe(args);
    EXPECT_EQ(r.exit_code, 69) << r.Summary();
    EXPECT_TRUE(HasLineStartingWith(r, c.line)) << r.out;
    ASSERT_TRUE(server.WaitForSessionEnd());
    // Not even EHLO: the client must give up before it tells the server anything about the
    // message.
    EXPECT_TRUE(server.Commands().empty());
  }
}

// The STARTTLS counterpart of the implicit case. Besides the attachment it checks the order of the
// lines around the change from plain text to encryption.
TEST(WindowsProgram, StartTlsDeliversAMegabyteAttachmentByteForByte) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kStartTls, true});
  TempDir dir;
  const std::string binary = RandomBytes(1 << 20, 17);
  const std::filesystem::path attachment = dir.WriteFile("messwerte.bin", binary);
  const ProgramResult r = RunExe({"/HOST=localhost:" + std::to_string(server.Port()), "/TLS=STARTTLS", TrustTheTestCa(),
                                  "/TO=anna@example.com", "/REPLYTO=absender@example.com", "/USERID=tester",
                                  "/ATT=" + WindowsPath(attachment)});
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  const std::vector<std::string> lines = SplitCrLf(r.out);
  const auto starttls = std::find(lines.begin(), lines.end(), "> STARTTLS");
  // The checks below read up to starttls[3], so at least four elements must remain. If the line
  // was not found the distance is 0, and the test stops here instead of reading past the end.
  ASSERT_GT(std::distance(starttls, lines.end()), 3) << r.out;
  EXPECT_EQ(starttls[1].substr(0, 4), "> 22") << r.out;
  EXPECT_EQ(starttls[2].substr(0, 6), "> TLS ") << r.out;
  EXPECT_NE(starttls[2].find(", Zertifikat von localhost gepr\x81" "ft"), std::string::npos) << r.out;
  // The client has to greet again after the handshake, since what the server offered before it was
  // not protected by the encryption.
  EXPECT_EQ(starttls[3], "> EHLO tester") << r.out;
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_FALSE(message.tls.empty());
  const ParsedMessage parsed = ParseMessageFile(message.file);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_TRUE(parsed.attachments[0].data == binary) << "the attachment arrived changed";
}

// No /TLS argument and no login are given. The forged certificate that ends the job under
// TLS=STARTTLS or SMTPS leads only to a hint here, and the message still goes out over the
// encrypted connection.
TEST(WindowsProgram, AutoGoesOnEncryptedPastACertificateThatFailsAndSaysWhy) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kStartTls, true, "forged.pem"});
  const ProgramResult r = RunExe({"/HOST=localhost:" + std::to_string(server.Port()), TrustTheTestCa(),
                                  "/TO=anna@example.com", "/REPLYTO=absender@example.com"});
  ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
  EXPECT_TRUE(HasLineStartingWith(r, "> Hinweis: Zertifikat des Servers nicht vertrauensw\x81rdig (")) << r.out;
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_FALSE(server.Messages().at(0).tls.empty());
}

// Faults on the way to encryption when it is required. In none of them may the client fall back to
// plain text: the command count shows that it stopped at the fault, and no message may have
// arrived.
TEST(WindowsProgram, StartTlsFaultsSendNothing) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  // Returns a new script on each call, since each case appends its own steps to the common
  // beginning.
  const auto offers = [] {
    return SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO ")).Reply({"250-localhost", "250 STARTTLS"});
  };
  struct Case {
    const char* name;
    SmtpScript script;
    std::vector<std::string> args;
    int status;
    std::string line;
    std::size_t commands;
  };
  // The last number counts the commands up to the fault: EHLO alone where STARTTLS is not offered,
  // EHLO and STARTTLS in the others. In the second case one Send carries the 220 and a further
  // line; kept in the buffer, "250 injected" could later pass for a reply from inside the
  // encrypted session.
  const Case cases[] = {
      {"not offered",
       SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO ")).Reply({"250-localhost", "250 SIZE 100"}).Silence(),
       {"/TLS=STARTTLS"},
       69,
       "> Fehler: Der Server bietet keine Verschl\x81sselung (STARTTLS) an",
       1},
      {"bytes behind the 220",
       offers().Expect("STARTTLS").Send("220 go ahead\r\n250 injected\r\n").Silence(),
       {"/TLS=STARTTLS"},
       69,
       "> Fehler: Unverschl\x81sselte Daten nach STARTTLS; Verbindung abgebrochen",
       2},
      {"a forged certificate", offers().Answer("STARTTLS", "220 go ahead").StartTls("forged-leaf.pem"),
       {"/TLS=STARTTLS"}, 69, "> Fehler: Zertifikat des Servers nicht vertrauensw\x81rdig: ", 2},
      {"an unrelated CA's", offers().Answer("STARTTLS", "220 go ahead").StartTls("unrelated.pem"),
       {"/TLS=STARTTLS"}, 69, "> Fehler: Zertifikat des Servers nicht vertrauensw\x81rdig: ", 2},
      {"TLS 1.0 alone", offers().Answer("STARTTLS", "220 go ahead").StartTls("localhost.pem", "1.0"),
       {"/TLS=STARTTLS"}, 69, "> Fehler: TLS-Handshake fehlgeschlagen: ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(c.script);
    std::vector<std::string> args = {"/HOST=localhost:" + std::to_string(server.Port()), "/TO=a@example.com",
                                     "/REPLYTO=me@example.com", TrustTheTestCa()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunExe(args);
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    // Some cases give the whole line and some its beginning, because the reason for a refusal
    // follows the colon. Comparing prefixes serves both.
    EXPECT_TRUE(HasLineStartingWith(r, c.line)) << r.out;
    ASSERT_TRUE(server.WaitForSessionEnd());
    server.ScriptErrors();
    EXPECT_EQ(server.Commands().size(), c.commands);
    EXPECT_TRUE(server.Messages().empty());
  }
}

// Sends the same message to a server that offers extensions and to one that knows only HELO. The
// first must see SIZE, BODY and grouped commands, the second plain commands without parameters.
TEST(WindowsProgram, SpeaksEhloStatesTheSizeAndPipelinesOrFallsBackToHelo) {
  TempDir dir;
  const std::filesystem::path text = dir.WriteFile("text.txt", "Gr\xFC\xDF" "e aus Wine\r\n.\r\n");
  // Takes the script by value and appends the delivery steps, so `offering` and `old` need to
  // describe only what comes before DATA.
  const auto delivering = [](SmtpScript script) {
    return script.Answer("DATA", "354 go ahead").ReceiveMessage().Reply("250 queued").Answer("QUIT", "221 bye").Close();
  };
  // The three replies come after all three commands have been read. A client that waited for the
  // reply to MAIL before sending RCPT would wait in vain, so getting through this script proves
  // that the commands are pipelined.
  SmtpScript offering;
  offering.Reply("220 ready")
      .Expect(StartsWith("EHLO "))
      .Reply({"250-hello", "250-SIZE 1000000", "250-8BITMIME", "250 PIPELINING"})
      .Expect(StartsWith("MAIL FROM:<me@example.com> SIZE="))
      .Expect("RCPT TO:<a@example.com>")
      .Expect("RCPT TO:<b@example.com>")
      .Reply({"250 ok", "250 ok", "250 ok"});
  SmtpScript old = SmtpScript::HeloOnly();
  old.Answer("MAIL FROM:<me@example.com>", "250 ok").Answer("RCPT TO:<a@example.com>", "250 ok").Answer("RCPT TO:<b@example.com>",
                                                                                          "250 ok");
  for (const bool pipelined : {true, false}) {
    SCOPED_TRACE(pipelined ? "a server of today" : "a server of old");
    ScriptedSmtpServer server(delivering(pipelined ? offering : old));
    const ProgramResult r = RunExe({"/HOST=127.0.0.1:" + std::to_string(server.Port()),
                                    "/TO=a@example.com;b@example.com", "/BODY=" + WindowsPath(text),
                                    "/REPLYTO=me@example.com"});
    ASSERT_EQ(r.exit_code, 0) << r.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_TRUE(commands[0].starts_with("EHLO ")) << commands[0];
    if (pipelined) {
      // SIZE must state the size of the message as the server measured it on arrival.
      // BODY=8BITMIME goes with the 8BITMIME offer in the reply to EHLO.
      const std::string mail_from =
          "MAIL FROM:<me@example.com> SIZE=" + std::to_string(server.Messages()[0].text_size) + " BODY=8BITMIME";
      EXPECT_EQ(commands[1], mail_from);
      EXPECT_TRUE(HasLine(r, "> " + mail_from)) << r.out;
      EXPECT_TRUE(HasLine(r, "> 250-SIZE 1000000")) << r.out;
      // Five turns fit EHLO, the group of MAIL and both RCPT, DATA, the message and QUIT. With a
      // turn for each command of the group there would be seven.
      EXPECT_EQ(server.Sessions().at(0).turns, 5u);
    } else {
      EXPECT_TRUE(commands[1].starts_with("HELO ")) << commands[1];
      // This server has offered no extensions, so the command must carry neither SIZE nor BODY.
      EXPECT_EQ(commands[2], "MAIL FROM:<me@example.com>");
      EXPECT_TRUE(HasLine(r, "> 502 command not implemented")) << r.out;
    }
  }
}

// The zone text a Linux program computes for the same zone now.
std::string ExpectedZone(const char* zone) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv() changes the variable, because the pointer from getenv() may not be
  // valid afterwards. `saved` itself is later used only to tell whether TZ was set at all.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("TZ", zone, 1);
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  saved != nullptr ? ::setenv("TZ", kept.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  // tm_gmtoff counts seconds east of UTC. For Asia/Kolkata 19800 gives 330 minutes, which is 5
  // hours and 30 minutes: "+0530". West of UTC the value is negative; the sign is written by
  // itself and labs() keeps it out of both numbers.
  const long minutes = local.tm_gmtoff / 60;
  char text[40];
  // Zero offset is written "-0000".
  std::snprintf(text, sizeof text, "%c%02ld%02ld", minutes > 0 ? '+' : '-', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return text;
}

TEST(WindowsProgram, DateHeaderTakesTheZoneFromTheSystemCall) {
  // Wine answers GetTimeZoneInformation from TZ: a zone without daylight
  // time, UTC, one west of it, and zones in standard and in daylight time
  // (which of the last two is which depends on the season).
  for (const char* zone : {"Asia/Kolkata", "UTC", "America/Caracas", "Europe/Berlin", "Australia/Sydney"}) {
    SCOPED_TRACE(zone);
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    const ProgramResult r =
        RunExe({"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/REPLYTO=me@example.com"},
               {{"TZ", zone}});
    ASSERT_EQ(r.exit_code, 0) << r.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string& text = server.Messages()[0].text;
    const std::size_t date = text.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos) << text;
    // `date` points at the CR LF before "Date: ", so 2 is added to reach the line itself. The
    // search for its end starts there too, or it would find that same CR LF again.
    const std::string line = text.substr(date + 2, text.find("\r\n", date + 2) - date - 2);
    // The last six characters are a blank and the five of the zone; the rest of the line depends
    // on the time of the run.
    EXPECT_EQ(line.substr(line.size() - 6), " " + ExpectedZone(zone)) << line;
  }
  // Fixed values for the helper itself, so that it cannot agree with the program on a wrong text.
  // Neither zone has daylight time, so they hold all year.
  EXPECT_EQ(ExpectedZone("Asia/Kolkata"), "+0530");
  EXPECT_EQ(ExpectedZone("UTC"), "-0000");
}

// Runs a copy of the program in a folder of its own, so that the settings file can lie beside it
// without touching the folder of the build.
TEST(WindowsProgram, ReadsTheIniFileBesideTheExecutable) {
  TempDir dir;
  const std::filesystem::path exe = dir / "tessiva.exe";
  std::filesystem::copy_file(TESSIVA_WINDOWS_PROGRAM, exe);
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  dir.WriteFile("tessiva.INI", "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\nTO=ini@example.com\r\nREPLYTO=ini@example.com\r\n");
  // Server, recipient and sender are given nowhere but in the INI file; without it the job would
  // end for lack of an address.
  const ProgramResult r = RunExe({"/SUBJECT=x"}, {}, exe);
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  ASSERT_TRUE(server.WaitForSessionEnd());
  // Index 2 follows the greeting command and MAIL FROM.
  EXPECT_EQ(server.Commands().at(2), "RCPT TO:<ini@example.com>");
}

// The code of a failed dial from the line that reports it, "" if none does.
std::string ReportedDialCode(const ProgramResult& r, const std::string& entry) {
  const std::string prefix = "> Fehler: DF\x9A-Verbindung " + entry + " konnte nicht hergestellt werden: ";
  for (const std::string& line : SplitCrLf(r.out)) {
    // The service's text for its code, then the code in parentheses.
    const std::size_t open = line.rfind(" (");
    // rfind with position 0 tests whether the line begins with the prefix. The last " (" is used
    // because the service's text may contain parentheses of its own.
    if (line.rfind(prefix, 0) != 0 || open == std::string::npos || line.back() != ')') continue;
    // In a line of 100 characters that ends in " (711)", `open` is 94: the code starts at 96 and
    // is 100 - 94 - 3 = 3 characters long, which leaves out the blank and both parentheses.
    return line.substr(open + 2, line.size() - open - 3);
  }
  return "";
}

TEST(WindowsProgram, DialingAMissingEntryReportsTheServicesCodeAndSendsNothing) {
  // The real rasapi32.dll answers (Wine's dials nothing); no message follows.
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  // The host is a server that would accept the message. If the job went on after the failed dial,
  // the commands would be recorded there and the check at the end would fail.
  const std::vector<std::string> args = {"/TO=a@example.com", "/REPLYTO=me@example.com",
                                         "/HOST=127.0.0.1:" + std::to_string(server.Port()), "/RASPROFILE=GibtEsNicht"};
  const ProgramResult r = RunExe(args);
  EXPECT_EQ(r.exit_code, 69) << r.Summary();
  const std::string code = ReportedDialCode(r, "GibtEsNicht");
  EXPECT_FALSE(code.empty()) << r.out;
  // The number itself is the service's affair, so the test asks only for digits and for something
  // other than "0".
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << r.out;
  EXPECT_NE(code, "0") << r.out;

  // Without the service the program still runs and says why it cannot dial.
  const ProgramResult without = RunExe(args, {{"WINEDLLOVERRIDES", "rasapi32=d"}});
  EXPECT_EQ(without.exit_code, 69) << without.Summary();
  // With the library disabled the program has to supply a code itself, so here the exact number
  // can be expected.
  EXPECT_EQ(ReportedDialCode(without, "GibtEsNicht"), "711") << without.out;
  EXPECT_NE(without.out.find("rasapi32.dll cannot be loaded"), std::string::npos) << without.out;

  // Covers both runs, as they were given the same server.
  EXPECT_TRUE(server.Commands().empty());
  server.ScriptErrors();  // no connection came, as it should be
}

}  // namespace
}  // namespace tessiva::test
