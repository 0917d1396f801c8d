// The send job end to end: build/tessiva itself, run as a child, against
// the scripted SMTP server and the real one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/send_mail.h"
#include "support/output_capture.h"
#include "support/crlf_lines.h"
#include "support/mail_reader.h"
#include "support/real_smtp_server.h"
#include "support/run_program.h"
#include "support/scripted_smtp_server.h"
#include "support/smtp_script.h"
#include "support/temp_dir.h"
#include "support/wait_clocks.h"

namespace tessiva::test {
namespace {

using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Declared here because tests far above its definition use it. The same size and seed give the
// same bytes again, so a test can call it twice instead of keeping the data.
std::string RandomBytes(std::size_t size, unsigned seed);

// Picks one kind of line, such as "> Hinweis: " or "> Fehler: ", out of a whole dialogue. Order
// and duplicates are kept, so the result can be compared with an exact list or counted; no match
// gives an empty list.
Lines LinesStartingWith(const Lines& lines, const std::string& prefix) {
  Lines found;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// "{host}" becomes the server's address with its port, "{port}" the port
// alone, "{dir}" the test's folder.
std::string Expand(std::string text, const std::string& host, const std::string& dir) {
  const std::string port = host.substr(host.rfind(':') + 1);
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"{host}", host}, {"{port}", port}, {"{dir}", dir}}) {
    // Each name is replaced until the text holds none of it, so a placeholder may occur several
    // times. The search starts from the front each time; a value must therefore not contain its
    // own placeholder, or the loop would not end.
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  }
  return text;
}

// What the job wrote: the console lines after the banner's three.
Lines JobLines(const ProgramResult& result) {
  // The banner is an empty line, the version line and an empty line. All three are checked here,
  // so each test that calls this also checks the banner, and its own expectations begin with the
  // job's first line.
  Lines lines = SplitCrLf(result.out);
  EXPECT_GE(lines.size(), 3u) << result.Summary();
  // A function that returns a value cannot use ASSERT_, which leaves by a plain return. The EXPECT
  // above records the failure, and this line keeps the indexes below within the list.
  if (lines.size() < 3) return lines;
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(lines[1].starts_with("Tessiva " TESSIVA_VERSION " ")) << lines[1];
  EXPECT_EQ(lines[2], "");
  return Lines(lines.begin() + 3, lines.end());
}

// Runs the program, or a copy or wrapper of it, with the test's folder as working directory, so
// that relative names like "body.txt" in options and scripts mean files of that folder. Waits for
// its end and gives status and output. Without `input` the run's standard input is left as
// ProgramRun has it.
ProgramResult RunIn(const TempDir& dir, Lines args, std::filesystem::path program = TESSIVA_PROGRAM,
                    std::map<std::string, std::string> env = {}, std::optional<std::string> input = std::nullopt) {
  ProgramRun run;
  run.input = std::move(input);
  run.program = std::move(program);
  run.args = std::move(args);
  run.working_dir = dir.Path();
  // emplace adds LC_ALL only where the caller gave none, so a test could still choose another
  // locale. The expected lines hold umlauts, which is why a UTF-8 locale is the default.
  env.emplace("LC_ALL", "C.UTF-8");
  run.env = std::move(env);
  return RunProgram(run);
}

// The console dialogue of SmtpScript::HappyPath for the commands received.
Lines HappyDialogue(const Lines& commands) {
  // Built from the commands the server received rather than from a fixed list, so a host name that
  // the test does not know appears as it was sent. The final "." is no entry among the commands: a
  // single "DATA" therefore yields four lines, the command, the 354, the "." and the 250.
  Lines lines = {"> 220 localhost test SMTP server ready"};
  for (const std::string& command : commands) {
    lines.push_back("> " + command);
    if (command.starts_with("EHLO ")) lines.push_back("> 250 localhost");
    if (command.starts_with("MAIL FROM:")) lines.push_back("> 250 sender ok");
    if (command.starts_with("RCPT TO:")) lines.push_back("> 250 recipient ok");
    if (command == "DATA") {
      lines.push_back("> 354 end data with <CR><LF>.<CR><LF>");
      lines.push_back("> .");
      lines.push_back("> 250 message accepted");
    }
    if (command == "QUIT") lines.push_back("> 221 bye");
  }
  return lines;
}

// The header lines of a received message without its Date and Message-ID
// lines, and its text. The Message-ID must name `helo`, after 22 random
// letters and digits.
std::pair<Lines, std::string> SplitMessage(const std::string& message, const std::string& helo) {
  // The first empty line parts header and text. For "A: 1\r\n\r\nHi" it is found at 4: the header
  // is the first 6 characters, with the CR LF of its last line, and the text starts at 8. Without
  // an empty line a marker comes back as the header, which then fails the caller's comparison and
  // shows the whole message.
  const std::size_t end = message.find("\r\n\r\n");
  if (end == std::string::npos) return {{"<no header end>"}, message};
  Lines header = SplitCrLf(message.substr(0, end + 2));
  const Lines ids = LinesStartingWith(header, "Message-ID: ");
  EXPECT_EQ(ids.size(), 1u) << message;
  for (const std::string& id : ids) {
    EXPECT_TRUE(std::regex_match(id, std::regex("Message-ID: <[A-Za-z0-9]{22}@" + helo + ">"))) << id;
  }
  // These two lines differ from run to run, so they go before the comparison; the Message-ID has
  // been checked by its pattern above. What is left is compared line by line, order included.
  std::erase_if(header, [](const std::string& line) {
    return line.starts_with("Date: ") || line.starts_with("Message-ID: ");
  });
  return {header, message.substr(end + 4)};
}

// Appends the three MIME lines of a message that is text alone. They follow all address and
// subject lines, so a case lists just the lines in front of them, in the order in which the
// program writes them.
Lines Header(Lines before_mime, const std::string& encoding = "7bit") {
  before_mime.push_back("Mime-Version: 1.0");
  before_mime.push_back("Content-Type: text/plain; charset=\"utf-8\"");
  before_mime.push_back("Content-Transfer-Encoding: " + encoding);
  return before_mime;
}

// One message from its sources to what arrives. `files` and `args` may hold the placeholders of
// Expand(), since the server's port is known only when the test runs. `envelope` starts with its
// MAIL FROM, which the test relies on when it counts the recipients.
struct SendCase {
  const char* name;
  Files files;
  Lines args;
  std::string ehlo;  // empty: the local host name, not checked
  Lines envelope;    // MAIL FROM and RCPT TO commands
  Lines header;      // without Date
  std::string text;
  // Empty by default, so that a case without ignored script lines need not name it.
  Lines notices = {};  // the "> Hinweis: " lines before the dialogue
};

TEST(SendMail, GathersSettingsAndSendsTheMessageAsWritten) {
  // A dot and 997 letters make 998 characters, the most a mail line may have before its CR LF. The
  // leading dot matters as well: SMTP doubles it on the way, and the server has to give the line
  // back with a single one.
  const std::string long_line = "." + std::string(997, 'x');  // the longest line that goes as it is
  // Recipients add up over all sources, while the To header takes the last value alone. In the
  // second case TO=a;b, TO=after-the-text and /TO=c give four RCPT TO commands, yet the header
  // names only c. The envelope sender is SENDER where one is given; From and Sender show the reply
  // address, and fall back to SENDER without one. Quotes around a subject go on the command line
  // but stay in a script.
  const SendCase cases[] = {
      {"options only, the text from a body file",
       {{"body.txt", "Erste Zeile\r\n.\n.x\r\rvorletzte\r\nletzte Zeile"}},
       {"/HOST={host}", "/TO=a@example.com;b@example.com", "/REPLYTO=me@example.com", "/SUBJECT='Hi there'",
        "/BODY=body.txt", "/USERID=client.example.com"},
       "EHLO client.example.com",
       {"MAIL FROM:<me@example.com>", "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>"},
       Header({"Reply-To: me@example.com", "From: me@example.com", "To: a@example.com, b@example.com",
               "Subject: Hi there", "Sender: me@example.com"}),
       "Erste Zeile\r\n.\r\n.x\r\n\r\nvorletzte\r\nletzte Zeile\r\n"},
      {"script as first argument; keys exact, text between BODYBEGIN and BODYEND",
       {{"mail.txt",
         "HOST={host}\nUserId=tester\nTO=a@example.com;b@example.com\nSUBJECT=\"This is an EMail\"\n"
         "SUBJECT = ignored\n  SUBJECT=ignored too\nSENDER=Sam <sam@example.com>\nREPLYTO=reply@example.com\n"
         "BODYBEGIN\na=b\nHOST=not a setting\n BODYEND\nbodyend\nTO=after-the-text@example.com\n"}},
       {"mail.txt", "/TO=c@example.com"},
       "EHLO tester",
       {"MAIL FROM:<sam@example.com>", "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
        "RCPT TO:<after-the-text@example.com>", "RCPT TO:<c@example.com>"},
       Header({"Reply-To: reply@example.com", "From: reply@example.com", "To: c@example.com",
               "Subject: \"This is an EMail\"", "Sender: reply@example.com"}),
       "a=b\r\nHOST=not a setting\r\n BODYEND\r\n",
       {"> Hinweis: Zeile 5 in mail.txt wird ignoriert (Leerzeichen um =)",
        "> Hinweis: Zeile 6 in mail.txt wird ignoriert (Leerzeichen um =)"}},
      {"a second BODYBEGIN starts afresh; a file that ends inside the text leaves the next one outside; "
       "without a reply address the sender is From",
       {{"one.txt", "BODYBEGIN\nold text\nBODYEND\nTO=a@example.com\nBODYBEGIN\nnew text\n"},
        {"two.txt", "SUBJECT=from two\r\nSENDER=Sam <sam@example.com>\r\n"}},
       {"one.txt", "/SCRIPT=two.txt", "/HOST=[127.0.0.1]:{port}"},
       "",
       {"MAIL FROM:<sam@example.com>", "RCPT TO:<a@example.com>"},
       Header({"From: Sam <sam@example.com>", "To: a@example.com", "Subject: from two",
               "Sender: Sam <sam@example.com>"}),
       "new text\r\n"},
      {"the same script by absolute path and as /SCRIPT is read twice",
       {{"s.txt", "TO=a@example.com\r\nBODYBEGIN\r\nHallo\r\nBODYEND\r\n"}},
       {"{dir}/s.txt", "/SCRIPT=s.txt", "/HOST={host}", "/REPLYTO=me@example.com"},
       "",
       {"MAIL FROM:<me@example.com>", "RCPT TO:<a@example.com>", "RCPT TO:<a@example.com>"},
       // The header keeps the last TO value alone.
       Header({"Reply-To: me@example.com", "From: me@example.com", "To: a@example.com", "Subject: ",
               "Sender: me@example.com"}),
       "Hallo\r\n"},
      {"copies: CC and BCC join the envelope in reading order; only CC is a header",
       {{"s.txt", "TO=a@example.com\nCC=c1@example.com;c2@example.com\nBCC=hidden@example.com\n"}},
       {"s.txt", "/CC=c3@example.com", "/BCC=b2@example.com;b3@example.com", "/HOST={host}",
        "/REPLYTO=me@example.com", "/SENDER=sender@example.com"},
       "",
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@example.com>", "RCPT TO:<c1@example.com>",
        "RCPT TO:<c2@example.com>", "RCPT TO:<hidden@example.com>", "RCPT TO:<c3@example.com>",
        "RCPT TO:<b2@example.com>", "RCPT TO:<b3@example.com>"},
       Header({"Reply-To: me@example.com", "From: me@example.com", "To: a@example.com", "Cc: c3@example.com",
               "Subject: ", "Sender: me@example.com"}),
       ""},
      {"an empty /BODY= keeps the script's text; the longest 7bit line; NUL ends the script",
       {{"s.txt", "TO=a@example.com\nBODYBEGIN\n" + long_line + "\nBODYEND\n" + std::string(1, '\0') +
                      "TO=b@example.com\n"}},
       {"s.txt", "/BODY=", "/HOST={host}", "/SENDER=sender@example.com"},
       "",
       {"MAIL FROM:<sender@example.com>", "RCPT TO:<a@example.com>"},
       Header({"From: sender@example.com", "To: a@example.com", "Subject: ", "Sender: sender@example.com"}),
       long_line + "\r\n"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // The script has to expect as many RCPT TO commands as the case has recipients: the envelope
    // without its MAIL FROM. The case with copies has eight entries, so seven recipients.
    ScriptedSmtpServer server(SmtpScript::HappyPath(static_cast<int>(c.envelope.size()) - 1));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // Contents are expanded too, as a script may carry HOST={host} or a path below {dir}. The
    // server has to exist before this, or there would be no port to fill in.
    for (const auto& [name, content] : c.files) dir.WriteFile(name, Expand(content, host, dir.Path().string()));
    Lines args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, host, dir.Path().string()));

    const ProgramResult result = RunIn(dir, args);
    // The program's end does not mean that the server has dealt with the last command. Commands
    // and messages are read only after its session has ended.
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(result.exit_code, 0) << result.Summary();

    const Lines commands = server.Commands();
    ASSERT_GE(commands.size(), 1u);
    if (c.ehlo.empty()) {
      EXPECT_TRUE(commands[0].starts_with("EHLO ")) << commands[0];
    } else {
      EXPECT_EQ(commands[0], c.ehlo);
    }
    // The first command is taken over as received, because the name after EHLO was judged just
    // above and may be the machine's own. Everything behind it has to match exactly, so an extra
    // or repeated command fails the test.
    Lines expected_commands = {commands[0]};
    expected_commands.insert(expected_commands.end(), c.envelope.begin(), c.envelope.end());
    expected_commands.push_back("DATA");
    expected_commands.push_back("QUIT");
    EXPECT_EQ(commands, expected_commands);
    // The dialogue and nothing else: no header or text line on the console.
    Lines console = c.notices;
    // Notices about script lines come before the connection, so they stand in front of the
    // dialogue.
    for (const std::string& line : HappyDialogue(commands)) console.push_back(line);
    EXPECT_EQ(JobLines(result), console);

    const std::vector<ReceivedMessage> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // Cutting the five characters of "EHLO " leaves the name the program gave, and the Message-ID
    // has to carry the same name after its "@".
    const auto [header, text] = SplitMessage(messages[0].text, commands[0].substr(5));
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(text, c.text);
  }
}

// A run that has to stop before any connection. `console` is the complete output after the banner,
// so a check that spoke up without cause, or a line in another place, would fail the case too.
struct CheckCase {
  const char* name;
  Files files;
  Lines args;
  Lines console;
  int exit_code;
};

TEST(SendMail, FailedChecksSayWhatIsWrongAndSendNothing) {
  // Each failed check adds its line, and the first one sets the status: 64 for a mistake in the
  // options, 66 for a file that cannot be had. With a bad attachment name and an absent file
  // together the name is told first, so the result is 64, not 66. A script that is not found ends
  // the run earlier: in the case with nix.txt the absent fehlt.bin is not mentioned.
  const CheckCase cases[] = {
      {"no recipient", {}, {"/HOST={host}", "/REPLYTO=me@example.com"}, {"> Fehler: Empfängeradresse fehlt"}, 64},
      {"no sender: no null path, no empty From",
       {},
       {"/HOST={host}", "/TO=a@example.com"},
       {"> Fehler: Absenderadresse fehlt"},
       64},
      {"a missing first-argument script: no option is applied, nothing else checked",
       {},
       {"nix.txt", "/TO=a@example.com", "/ATT=fehlt.bin"},
       {"> Fehler: Skriptdatei nix.txt nicht gefunden"},
       66},
      {"each missing script has its line",
       {},
       {"nix.txt", "/SCRIPT=auch-nix.txt"},
       {"> Fehler: Skriptdatei nix.txt nicht gefunden", "> Fehler: Skriptdatei auch-nix.txt nicht gefunden"},
       66},
      {"a mistyped absolute path is a missing script, and nothing is sent",
       {},
       {"/kein/solches/skript.txt", "/HOST={host}", "/TO=a@example.com", "/REPLYTO=me@example.com"},
       {"> Fehler: Skriptdatei /kein/solches/skript.txt nicht gefunden"},
       66},
      {"so is a folder",
       {},
       {"{dir}", "/HOST={host}", "/TO=a@example.com", "/REPLYTO=me@example.com"},
       {"> Fehler: Skriptdatei {dir} nicht gefunden"},
       66},
      {"an unknown option is told before the checks",
       {},
       {"/TO=a@example.com", "/SUBJCT=Hallo", "/HOST={host}", "/REPLYTO=me@example.com", "/ATT=fehlt.bin"},
       {"> Hinweis: Unbekannte Option /SUBJCT wird ignoriert", "> Fehler: Anhang fehlt.bin nicht gefunden"},
       66},
      {"a parameter of the user's making after an address",
       {},
       {"/TO=a@example.org> NOTIFY=NEVER", "/HOST={host}", "/REPLYTO=me@example.com"},
       {"> Fehler: Ungültige Empfängeradresse a@example.org> NOTIFY=NEVER"},
       64},
      {"an unclosed bracket in the sender",
       {},
       {"/TO=a@example.org", "/HOST={host}", "/SENDER=anna <anna@example.org"},
       {"> Fehler: Ungültige Absenderadresse anna <anna@example.org"},
       64},
      {"international addresses, which would go raw without SMTPUTF8: sender, reply address, each recipient",
       {},
       {"/TO=jürgen@example.org", "/CC=Anna <anna@köln.example>", "/BCC=b@x;bü@x", "/HOST={host}",
        "/SENDER=sören@example.org", "/REPLYTO=Rita <rüdiger@example.org>"},
       {"> Fehler: Internationale Adressen werden noch nicht unterstützt: sören@example.org",
        "> Fehler: Internationale Adressen werden noch nicht unterstützt: Rita <rüdiger@example.org>",
        "> Fehler: Internationale Adressen werden noch nicht unterstützt: jürgen@example.org",
        "> Fehler: Internationale Adressen werden noch nicht unterstützt: Anna <anna@köln.example>",
        "> Fehler: Internationale Adressen werden noch nicht unterstützt: bü@x"},
       64},
      {"an attachment name that turns the text's direction, shown escaped; told before a missing file",
       {{"rechnung\xE2\x80\xAE" "fdp.exe", "MZ"}},
       {"/TO=a@example.com", "/ATT=rechnung\xE2\x80\xAE" "fdp.exe;fehlt.bin", "/HOST={host}",
        "/REPLYTO=me@example.com"},
       {"> Fehler: Der Anhangsname rechnung\\u202Efdp.exe enthält ein Steuerzeichen für die Schreibrichtung",
        "> Fehler: Anhang fehlt.bin nicht gefunden"},
       64},
      {"a huge HELO name",
       {},
       {"/TO=a@example.org", "/HOST={host}", "/REPLYTO=me@example.com", "/USERID=" + std::string(100 * 1024, 'h')},
       {"> Fehler: Ungültiger Rechnername " + std::string(60, 'h') + "... (102400 Zeichen) für HELO"},
       64},
      {"every missing attachment, in order",
       {{"da.bin", "x"}},
       {"/TO=a@example.com", "/ATT=x.bin;da.bin;y.bin", "/HOST={host}", "/REPLYTO=me@example.com"},
       {"> Fehler: Anhang x.bin nicht gefunden", "> Fehler: Anhang y.bin nicht gefunden"},
       66},
      {"an attachment name with a line break",
       {{"a\nb.bin", "x"}},
       {"/TO=a@example.com", "/ATT=a\nb.bin", "/HOST={host}", "/REPLYTO=me@example.com"},
       {"> Fehler: Ein Anhangsname enthält einen Zeilenumbruch"},
       64},
      {"a missing body file",
       {},
       {"/TO=a@example.com", "/BODY=text.txt", "/HOST={host}", "/REPLYTO=me@example.com"},
       {"> Fehler: Textdatei text.txt nicht gefunden"},
       66},
      {"the first failure gives the status; the rest are still told",
       {},
       {"/ATT=x.bin", "/HOST={host}"},
       {"> Fehler: Absenderadresse fehlt", "> Fehler: Empfängeradresse fehlt",
        "> Fehler: Anhang x.bin nicht gefunden"},
       64},
      {"line breaks in values that reach a command or a header",
       {},
       {"/TO=a@example.com\r\nRCPT TO:<b@example.com>", "/SUBJECT=Hi\nBcc: x@example.com", "/REPLYTO=a\rb",
        "/HOST={host}\n"},
       {"> Fehler: Die Option /REPLYTO enthält einen Zeilenumbruch",
        "> Fehler: Die Option /SUBJECT enthält einen Zeilenumbruch",
        "> Fehler: Die Option /TO enthält einen Zeilenumbruch", "> Fehler: Absenderadresse fehlt",
        "> Fehler: Empfängeradresse fehlt",
        "> Fehler: Die Option /HOST enthält einen Zeilenumbruch"},
       64},
      {"a header line that no fold can bring within 998 characters",
       {},
       {"/TO=a@example.com", "/REPLYTO=" + std::string(989, 'r'), "/HOST={host}", "/SENDER=me@example.com"},
       {"> Fehler: Die Kopfzeile Reply-To ist zu lang (999 Zeichen ohne Stelle zum Falten, höchstens 998)"},
       64},
      {"no server name",
       {},
       {"/TO=a@example.com", "/HOST=", "/REPLYTO=me@example.com"},
       {"> Fehler: Servername fehlt"},
       64},
      {"a bad port",
       {},
       {"/TO=a@example.com", "/HOST=mail:70000", "/REPLYTO=me@example.com"},
       {"> Fehler: Ungültige Serverangabe mail:70000"},
       64},
      {"an unclosed IPv6 bracket",
       {},
       {"/TO=a@example.com", "/HOST=[::1:25", "/REPLYTO=me@example.com"},
       {"> Fehler: Ungültige Serverangabe [::1:25"},
       64},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // This server would take a message gladly. If a check let the run go on, a session would show
    // up here rather than pass unnoticed.
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // Unlike in the test above, contents are written as they are: no file of these cases holds a
    // placeholder.
    for (const auto& [name, content] : c.files) dir.WriteFile(name, content);
    Lines args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, host, dir.Path().string()));

    Lines console;
    // The expected lines are expanded as well, since the case of a folder given as script names
    // {dir} in its error.
    for (const std::string& line : c.console) console.push_back(Expand(line, host, dir.Path().string()));

    const ProgramResult result = RunIn(dir, args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), console);
    // There is no session whose end could be waited for. Stopping the server first settles the
    // list, and then it has to be empty.
    server.Stop();
    EXPECT_TRUE(server.Sessions().empty());
  }
}

// Root reads every file: a test that needs a file the program cannot read
// runs it as the user nobody, through setpriv. Changes the program and
// its arguments to do so, or returns why that cannot be done here.
std::optional<std::string> RunAsNobody(const TempDir& dir, std::filesystem::path& program, Lines& args) {
  // Either `program` and `args` are both changed, or a reason comes back and both are as they
  // were. The changes are therefore made at the very end, after the last point that can return a
  // reason. Only the folder's permissions may have changed in either case.
  const ::passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "there is no user nobody";
  const std::filesystem::path setpriv = "/usr/bin/setpriv";
  if (!std::filesystem::exists(setpriv)) return setpriv.string() + " is missing (apt-get install util-linux)";
  // Adds the right to pass through the folder, not to list it: the other user can then reach a
  // file there by name. What that user may read is still up to each file's own mode, which is what
  // the test is about.
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  // The wrapper's own options come first, "--" ends them, and then follow the program and its
  // arguments, so that no option of the program is taken for one of the wrapper. Dropping the
  // supplementary groups matters too: one of root's could still give access.
  Lines wrapped = {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                   "--clear-groups", "--", program.string()};
  // Nobody may be unable to reach the program or the test's folder.
  Lines version = wrapped;
  // A trial with a harmless switch, on a copy of the arguments so far. Should the build folder be
  // closed to that user, the test is skipped with the reason instead of failing for something
  // other than the attachment.
  version.push_back("--version");
  if (const ProgramResult check = RunIn(dir, version, setpriv); check.exit_code != 0) {
    return "nobody cannot run " + program.string() + ": " + check.Summary();
  }
  // The order counts: the old arguments are appended before `args` is overwritten, and `program`
  // went into `wrapped` before it is replaced by the wrapper's path.
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  args = std::move(wrapped);
  program = setpriv;
  return std::nullopt;
}

TEST(SendMail, AnAttachmentThatCannotBeReadIsFoundBeforeSending) {
  const TempDir dir;
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  const std::filesystem::path locked = dir.WriteFile("gesperrt.bin", "x");
  // The file exists but nobody may read it, so a check for existence alone would let it through
  // and the failure would come in the middle of the transfer.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  std::filesystem::path program = TESSIVA_PROGRAM;
  Lines args = {"/TO=a@example.com", "/REPLYTO=me@example.com", "/ATT=gesperrt.bin",
                "/HOST=127.0.0.1:" + std::to_string(server.Port())};
  // For any other user the file's mode is enough. Root passes over it, hence the change of user,
  // and a skip where that is not possible.
  if (::geteuid() == 0) {
    if (const std::optional<std::string> why_not = RunAsNobody(dir, program, args)) {
      GTEST_SKIP() << "root reads every file, and the program cannot run as nobody: " << *why_not;
    }
  }
  const ProgramResult result = RunIn(dir, args, program);
  // The same status as for an attachment that does not exist, with a line of its own, and no
  // session at the server: the file was tried before the connection.
  EXPECT_EQ(result.exit_code, 66) << result.Summary();
  EXPECT_EQ(JobLines(result), (Lines{"> Fehler: Anhang gesperrt.bin kann nicht gelesen werden"}));
  server.Stop();
  EXPECT_TRUE(server.Sessions().empty());
}

// A session told from both sides: what the server says in `script`, and what the user then sees in
// `console` with the exit status. The test of escaped control bytes further down uses the same
// type.
struct ServerFailureCase {
  const char* name;
  std::string to;
  SmtpScript script;
  Lines console;
  int exit_code;
};

TEST(SendMail, ServerFailuresAreToldAndGiveTheirExitStatus) {
  // A function rather than a constant, so that each case extends a script of its own.
  // /USERID=tester below fixes the name in EHLO, which lets the expected lines be literal.
  const auto greeted = [] {
    return SmtpScript().Reply("220 ready").Answer("EHLO tester", "250 hello");
  };
  const auto sender_taken = [&] { return greeted().Answer("MAIL FROM:<me@example.com>", "250 ok"); };
  const Lines open = {"> 220 ready", "> EHLO tester", "> 250 hello"};
  // After a refusal in the mail step the session still ends with QUIT.
  const Lines quit = {"> QUIT", "> 221 bye"};
  // Puts a console together as opening, the case's own lines, and `last`. The split fits the order
  // in which things are told: the error line comes as soon as the step has failed, and the QUIT
  // exchange after it.
  const auto with = [](Lines lines, const Lines& more, const Lines& last = {}) {
    lines.insert(lines.end(), more.begin(), more.end());
    lines.insert(lines.end(), last.begin(), last.end());
    return lines;
  };
  // A 4xx gives 75, try again later; a 5xx gives 69, a refusal for good. Among several refused
  // recipients the first decides: x gets 450 and z gets 550, so the status is 75. The session is
  // closed with QUIT after a refusal in the mail step, but not after a refused greeting, an
  // unreadable reply or a 421.
  const ServerFailureCase cases[] = {
      {"a refused greeting is permanent",
       "a@example.com",
       SmtpScript::RefusedGreeting(),
       {"> 554 no service here", "> Fehler: 554 no service here"},
       69},
      // A reply the client cannot read will not become readable on a retry.
      {"a reply line too long to read",
       "a@example.com",
       SmtpScript().Send("220 " + std::string(5000, 'x') + "\r\n").Silence(),
       {"> Fehler: 500 Reply line from the server longer than 4094 characters; connection dropped"},
       69},
      {"a 4xx reply may pass",
       "a@example.com",
       greeted().Answer("MAIL FROM:<me@example.com>", "451 try again later").Answer("QUIT", "221 bye").Close(),
       with(open, {"> MAIL FROM:<me@example.com>", "> 451 try again later", "> Fehler: 451 try again later"}, quit),
       75},
      {"a refused recipient is permanent",
       "a@example.com",
       sender_taken().Answer("RCPT TO:<a@example.com>", "550 no such user").Answer("QUIT", "221 bye").Close(),
       with(open,
            {"> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<a@example.com>", "> 550 no such user",
             "> Fehler: Empfänger <a@example.com> abgelehnt: 550 no such user"},
            quit),
       69},
      // Every recipient is asked for; one refused keeps the message from all.
      {"a refused recipient before an accepted one",
       "bad@example.com;good@example.com",
       sender_taken()
           .Answer("RCPT TO:<bad@example.com>", "550 5.1.1 no such user")
           .Answer("RCPT TO:<good@example.com>", "250 ok")
           .Answer("QUIT", "221 bye")
           .Close(),
       with(open,
            {"> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<bad@example.com>", "> 550 5.1.1 no such user",
             "> RCPT TO:<good@example.com>", "> 250 ok",
             "> Fehler: Empfänger <bad@example.com> abgelehnt: 550 5.1.1 no such user"},
            quit),
       69},
      {"a refused recipient after an accepted one",
       "good@example.com;bad@example.com",
       sender_taken()
           .Answer("RCPT TO:<good@example.com>", "250 ok")
           .Answer("RCPT TO:<bad@example.com>", "550 5.1.1 no such user")
           .Answer("QUIT", "221 bye")
           .Close(),
       with(open,
            {"> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<good@example.com>", "> 250 ok",
             "> RCPT TO:<bad@example.com>", "> 550 5.1.1 no such user",
             "> Fehler: Empfänger <bad@example.com> abgelehnt: 550 5.1.1 no such user"},
            quit),
       69},
      {"each refused recipient has its line; the first refusal decides",
       "x@example.com;y@example.com;z@example.com",
       sender_taken()
           .Answer("RCPT TO:<x@example.com>", "450 greylisted, try again")
           .Answer("RCPT TO:<y@example.com>", "250 ok")
           .Answer("RCPT TO:<z@example.com>", "550 no such user")
           .Answer("QUIT", "221 bye")
           .Close(),
       with(open,
            {"> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<x@example.com>", "> 450 greylisted, try again",
             "> RCPT TO:<y@example.com>", "> 250 ok", "> RCPT TO:<z@example.com>", "> 550 no such user",
             "> Fehler: Empfänger <x@example.com> abgelehnt: 450 greylisted, try again",
             "> Fehler: Empfänger <z@example.com> abgelehnt: 550 no such user"},
            quit),
       75},
      {"a refused message after its data may pass",
       "a@example.com",
       sender_taken()
           .Answer("RCPT TO:<a@example.com>", "250 ok")
           .Answer("DATA", "354 go ahead")
           .ReceiveMessage()
           .Reply("452 mailbox full")
           .Answer("QUIT", "221 bye")
           .Close(),
       with(open,
            {"> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<a@example.com>", "> 250 ok", "> DATA", "> 354 go ahead",
             "> .", "> 452 mailbox full", "> Fehler: 452 mailbox full"},
            quit),
       75},
      // The server is closing: no HELO, and no QUIT either.
      {"421 to EHLO ends the session",
       "a@example.com",
       SmtpScript().Reply("220 ready").Answer("EHLO tester", "421 4.3.2 service shutting down").Close(),
       {"> 220 ready", "> EHLO tester", "> 421 4.3.2 service shutting down",
        "> Fehler: 421 4.3.2 service shutting down"},
       75},
      // The envelope in one write, the replies as they come; an enhanced
      // status code is shown as it came.
      {"a refused recipient in a pipelined envelope",
       "x@example.com;y@example.com;z@example.com",
       SmtpScript()
           .Reply("220 ready")
           .Expect("EHLO tester")
           .Reply({"250-hello", "250-ENHANCEDSTATUSCODES", "250 PIPELINING"})
           .Expect("MAIL FROM:<me@example.com>")
           .Expect("RCPT TO:<x@example.com>")
           .Expect("RCPT TO:<y@example.com>")
           .Expect("RCPT TO:<z@example.com>")
           .Reply({"250 2.1.0 ok", "250 2.1.5 ok", "550 5.1.1 <y@example.com>: no such user", "250 2.1.5 ok"})
           .Answer("QUIT", "221 2.0.0 bye")
           .Close(),
       {"> 220 ready", "> EHLO tester", "> 250-hello", "> 250-ENHANCEDSTATUSCODES", "> 250 PIPELINING",
        "> MAIL FROM:<me@example.com>", "> RCPT TO:<x@example.com>", "> RCPT TO:<y@example.com>", "> RCPT TO:<z@example.com>",
        "> 250 2.1.0 ok", "> 250 2.1.5 ok", "> 550 5.1.1 <y@example.com>: no such user", "> 250 2.1.5 ok",
        "> Fehler: Empfänger <y@example.com> abgelehnt: 550 5.1.1 <y@example.com>: no such user", "> QUIT",
        "> 221 2.0.0 bye"},
       69},
  };
  for (const ServerFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    // One set of options for all cases, with the recipients as the only difference. No body and no
    // subject are given: what is tested ends before or at the reply to the message.
    const ProgramResult result =
        RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=" + c.to, "/USERID=tester",
                    "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), c.console);
    ASSERT_TRUE(server.WaitForSessionEnd());
    // The server got what the console shows: no DATA after a refusal, and
    // then no message.
    const Lines commands = server.Commands();
    // Whether DATA was due is read from the expected console, so the table needs no extra column.
    // The server's own list is then held against it: one DATA where it is shown, otherwise none
    // and no message either.
    const bool data_shown = std::find(c.console.begin(), c.console.end(), "> DATA") != c.console.end();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), data_shown ? 1 : 0);
    if (!data_shown) {
      EXPECT_TRUE(server.Messages().empty());
    }
  }
}

TEST(SendMail, AReplyThatIsNoAnswerFailsTheSend) {
  // Builds the session up to `last_command` and leaves that command without a reply, so each case
  // can add the odd one itself. up_to("DATA") answers the greeting, EHLO, MAIL FROM and RCPT TO
  // normally and then only expects DATA.
  const auto up_to = [](const char* last_command) {
    SmtpScript script = SmtpScript().Reply("220 ready").Answer("EHLO tester", "250 hello");
    for (const auto& [command, reply] : {std::pair<const char*, const char*>{"MAIL FROM:<me@example.com>", "250 ok"},
                                         {"RCPT TO:<a@example.com>", "250 ok"},
                                         {"DATA", "354 go"}}) {
      // The string_view makes this a comparison of characters; two const char* would be compared
      // by address.
      if (std::string_view(command) == last_command) return script.Expect(command);
      script.Answer(command, reply);
    }
    return script;
  };
  const Lines dialogue = {"> 220 ready", "> EHLO tester", "> 250 hello", "> MAIL FROM:<me@example.com>", "> 250 ok",
                          "> RCPT TO:<a@example.com>", "> 250 ok", "> DATA"};
  const auto up_to_line = [&](std::size_t count, const Lines& more) {
    Lines lines(dialogue.begin(), dialogue.begin() + static_cast<std::ptrdiff_t>(count));
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  struct Case {
    const char* name;
    SmtpScript script;
    Lines console;  // no QUIT after any of them: the connection is dropped
    int exit_code;
    // How many messages the server got to the end. It is 1 where the odd reply came after the
    // final dot and 0 where the client broke off before it, so it tells apart failures that look
    // alike on the console.
    std::size_t messages;
  };
  // A reply that cannot be understood is reported as 500 and gives 69, even where "250" can be
  // read in it: " 250 ok" and "+250 ok" do not start with the code. A 421 in the middle of the
  // transfer is a proper reply and keeps its own meaning, so that case gives 75.
  const Case cases[] = {
      {"no code in the reply to the final dot",
       up_to("DATA").Reply("354 go").ReceiveMessage().Reply("abc").Silence(),
       up_to_line(8, {"> 354 go", "> .", "> abc", "> Fehler: 500 Invalid reply from the server: abc"}), 69, 1},
      // Nothing may stand before the code: these are no acceptance of the message.
      {"a blank before the code of the reply to the final dot",
       up_to("DATA").Reply("354 go").ReceiveMessage().Reply(" 250 ok").Silence(),
       up_to_line(8, {"> 354 go", "> .", ">  250 ok", "> Fehler: 500 Invalid reply from the server:  250 ok"}), 69, 1},
      {"a plus sign before the code of the reply to the final dot",
       up_to("DATA").Reply("354 go").ReceiveMessage().Reply("+250 ok").Silence(),
       up_to_line(8, {"> 354 go", "> .", "> +250 ok", "> Fehler: 500 Invalid reply from the server: +250 ok"}), 69, 1},
      {"an empty line for the reply to DATA", up_to("DATA").Reply("").Silence(),
       up_to_line(8, {"> ", "> Fehler: 500 Invalid reply from the server: "}), 69, 0},
      {"codes that differ within the reply to RCPT TO", up_to("RCPT TO:<a@example.com>").Reply({"554-no", "250 ok"}).Silence(),
       up_to_line(6, {"> 554-no", "> 250 ok", "> Fehler: 500 Invalid reply from the server: 250 ok"}), 69, 0},
      // A reply before the "." is no answer to the message.
      {"a 250 during the transfer", up_to("DATA").Send("354 go\r\n250 early\r\n").ReceiveMessage().Reply("250 ok").Silence(),
       up_to_line(8, {"> 354 go", "> 250 early", "> Fehler: 500 Invalid reply from the server: 250 early"}), 69, 0},
      {"a 421 during the transfer", up_to("DATA").Send("354 go\r\n421 closing\r\n").ReceiveMessage().Reply("250 ok").Silence(),
       up_to_line(8, {"> 354 go", "> 421 closing", "> Fehler: 421 closing"}), 75, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                             "/REPLYTO=me@example.com", "/USERID=tester"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), c.console);
    ASSERT_TRUE(server.WaitForSessionEnd());
    // The text may well have arrived whole; what counts for the exit status is the reply to it.
    // With "abc" after the final dot the server has one message and the run still fails.
    EXPECT_EQ(server.Messages().size(), c.messages);
  }
}

// QUIT's only reply is 221: after a message, any other (or a reply where
// none was due) shows that the replies were out of order, and that the one
// taken for the message's may not have been it.
TEST(SendMail, RepliesOutOfOrderAfterTheMessageLeaveItsFateUnknown) {
  // Ten lines that are the same in each case, up to the final dot. The cases differ in what comes
  // after it, so only those lines are spelled out in the table.
  const Lines dialogue = {"> 220 localhost test SMTP server ready", "> EHLO tester", "> 250 localhost",
                          "> MAIL FROM:<me@example.com>", "> 250 sender ok", "> RCPT TO:<a@example.com>",
                          "> 250 recipient ok", "> DATA", "> 354 go", "> ."};
  const auto with = [&](const Lines& more) {
    Lines lines = dialogue;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The error line is made of three parts: this one, which opens a bracket, the reply that was out
  // of place, and `fate`, which closes the bracket. The reply is quoted whole, code included.
  const std::string unknown = "> Fehler: Der Server hat außer der Reihe geantwortet (";
  const std::string fate = "); ob die Nachricht angenommen wurde, ist ungewiss";
  struct Case {
    const char* name;
    SmtpScript script;
    Lines console;
    int exit_code;
  };
  // The reply out of place sets the status: 554 gives 69, 451 gives 75, and a 250 to QUIT, which
  // refuses nothing, gives 75 as well. With two replies to the dot the second one decides,
  // although QUIT then gets its proper 221. The last case is the counterpart that has to stay a
  // success, with status 0.
  const Case cases[] = {
      // A slow reader's early 250 taken for the reply to ".": its verdict comes as QUIT's.
      {"a 5xx to QUIT", SmtpScript::UpToData().Reply("354 go").ReceiveMessage().Reply("250 early")
                            .Answer("QUIT", "554 5.7.1 rejected after dot").Close(),
       with({"> 250 early", "> QUIT", "> 554 5.7.1 rejected after dot",
             unknown + "554 5.7.1 rejected after dot" + fate}),
       69},
      {"a 4xx to QUIT", SmtpScript::UpToData().Reply("354 go").ReceiveMessage().Reply("250 early")
                            .Answer("QUIT", "451 4.3.0 try again").Close(),
       with({"> 250 early", "> QUIT", "> 451 4.3.0 try again", unknown + "451 4.3.0 try again" + fate}), 75},
      {"a 250 to QUIT", SmtpScript::UpToData().Reply("354 go").ReceiveMessage().Reply("250 queued")
                            .Answer("QUIT", "250 ok").Close(),
       with({"> 250 queued", "> QUIT", "> 250 ok", unknown + "250 ok" + fate}), 75},
      {"a second reply to the final dot",
       SmtpScript::UpToData().Reply("354 go").ReceiveMessage().Send("250 early\r\n554 5.7.1 rejected\r\n")
           .Answer("QUIT", "221 bye").Close(),
       with({"> 250 early", "> 554 5.7.1 rejected", "> QUIT", "> 221 bye", unknown + "554 5.7.1 rejected" + fate}),
       69},
      {"221 to QUIT keeps the success", SmtpScript::UpToData().Reply("354 go").ReceiveMessage().Reply("250 queued")
                                            .Answer("QUIT", "221 bye").Close(),
       with({"> 250 queued", "> QUIT", "> 221 bye"}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                             "/REPLYTO=me@example.com", "/USERID=tester"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), c.console);
    ASSERT_TRUE(server.WaitForSessionEnd());
    // One message in each case, the failed ones included: the server did receive the whole text.
    // That is why the line speaks of an uncertain fate and not of a refusal.
    EXPECT_EQ(server.Messages().size(), 1u);
  }
}

// With PIPELINING the envelope's replies come together; the refusal that
// failed the request decides, as without it, and DATA is answered only
// after it was sent.
TEST(SendMail, APipelinedEnvelopeIsJudgedByItsOwnReplies) {
  // All three commands of the envelope stand together before the first reply to them. That is how
  // pipelining shows on the console; without it each command would be followed by its own reply.
  const Lines envelope = {"> 220 ready", "> EHLO tester", "> 250-localhost", "> 250 PIPELINING",
                          "> MAIL FROM:<me@example.com>", "> RCPT TO:<a@example.com>", "> RCPT TO:<b@example.com>"};
  const auto with = [&](const Lines& more) {
    Lines lines = envelope;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The three Expect calls have no reply between them. A client that waited for the answer to MAIL
  // FROM before sending RCPT TO would get no further with this script.
  const auto pipelined = [] {
    return SmtpScript()
        .Reply("220 ready")
        .Expect("EHLO tester")
        .Reply({"250-localhost", "250 PIPELINING"})
        .Expect("MAIL FROM:<me@example.com>")
        .Expect("RCPT TO:<a@example.com>")
        .Expect("RCPT TO:<b@example.com>");
  };
  struct Case {
    const char* name;
    SmtpScript script;
    Lines console;
    int exit_code;
  };
  // The replies belong to the commands by position. After "550, 250, 250" the last reply read is a
  // 250, but the 550 is the one for MAIL FROM and has to decide. In the third case four replies
  // meet three commands, so the 354 answers nothing that was sent and counts as invalid.
  const Case cases[] = {
      {"a 5xx to MAIL FROM, the recipients' 2xx behind it",
       pipelined().Reply({"550 5.1.0 sender refused", "250 ok", "250 ok"}).Answer("QUIT", "221 bye").Close(),
       with({"> 550 5.1.0 sender refused", "> 250 ok", "> 250 ok", "> Fehler: 550 5.1.0 sender refused", "> QUIT",
             "> 221 bye"}),
       69},
      {"a 4xx to MAIL FROM, the recipients' 2xx behind it",
       pipelined().Reply({"451 4.3.0 not now", "250 ok", "250 ok"}).Answer("QUIT", "221 bye").Close(),
       with({"> 451 4.3.0 not now", "> 250 ok", "> 250 ok", "> Fehler: 451 4.3.0 not now", "> QUIT", "> 221 bye"}),
       75},
      {"a 354 sent with the envelope's replies, before DATA",
       pipelined().Reply({"250 ok", "250 ok", "250 ok", "354 go"}).Silence(),
       with({"> 250 ok", "> 250 ok", "> 250 ok", "> 354 go", "> Fehler: 500 Invalid reply from the server: 354 go"}),
       69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    const ProgramResult result =
        RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com;b@example.com",
                    "/REPLYTO=me@example.com", "/USERID=tester"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), c.console);
    ASSERT_TRUE(server.WaitForSessionEnd());
    const Lines commands = server.Commands();
    // The client may not send DATA along with the envelope, since in all these cases the
    // envelope's outcome speaks against it. The server therefore has no DATA command and no
    // message.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), 0);
    EXPECT_TRUE(server.Messages().empty());
  }
}

// A server of today: the EHLO reply's lines shown one by one, the size
// stated, the envelope pipelined, the 8-bit text declared.
TEST(SendMail, SpeaksEhloStatesTheSizeAndPipelinesWhereOffered) {
  const TempDir dir;
  // The umlauts make the text 8-bit, which is what brings BODY=8BITMIME into MAIL FROM. The lone
  // dot is there because it is doubled on the way but must not be counted twice in the size.
  dir.WriteFile("text.txt", "Grüße aus Köln.\n.\nEnde\n");
  dir.WriteFile("a.bin", RandomBytes(10'000, 1));
  // 46 bytes are 15 groups of three and one byte left over, so this attachment's base64 ends in
  // padding, a spot where a size worked out in advance could easily be off.
  dir.WriteFile("b.bin", RandomBytes(46, 2));
  // The recipients are expected without a reply after MAIL FROM, and the three replies go out
  // together. MAIL FROM is matched by its beginning because the size is known only once the
  // message has arrived.
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Expect("EHLO tester")
                                .Reply({"250-mail.example.org", "250-SIZE 100000000", "250-8BITMIME",
                                        "250-PIPELINING", "250 HELP"})
                                .Expect(StartsWith("MAIL FROM:<me@example.com> SIZE="))
                                .Expect("RCPT TO:<a@example.com>")
                                .Expect("RCPT TO:<b@example.com>")
                                .Reply({"250 ok", "250 ok", "250 ok"})
                                .Answer("DATA", "354 go ahead")
                                .ReceiveMessage()
                                .Reply("250 queued")
                                .Answer("QUIT", "221 bye")
                                .Close());
  const ProgramResult result =
      RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com;b@example.com",
                  "/REPLYTO=me@example.com", "/BODY=text.txt", "/ATT=a.bin;b.bin", "/USERID=tester"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  ASSERT_TRUE(server.WaitForSessionEnd());
  ASSERT_EQ(server.Messages().size(), 1u);
  // The stated size is held against the size of the text as the server counted it, not against a
  // number written down here. Any change to the header that alters the length is thus followed
  // without touching the test.
  const std::string size = std::to_string(server.Messages()[0].text_size);
  EXPECT_EQ(JobLines(result),
            (Lines{"> 220 ready", "> EHLO tester", "> 250-mail.example.org", "> 250-SIZE 100000000",
                   "> 250-8BITMIME", "> 250-PIPELINING", "> 250 HELP",
                   "> MAIL FROM:<me@example.com> SIZE=" + size + " BODY=8BITMIME", "> RCPT TO:<a@example.com>",
                   "> RCPT TO:<b@example.com>", "> 250 ok", "> 250 ok", "> 250 ok", "> DATA", "> 354 go ahead", "> .",
                   "> 250 queued", "> QUIT", "> 221 bye"}));
  // EHLO, the envelope, DATA, the data, QUIT.
  EXPECT_EQ(server.Sessions().at(0).turns, 5u);
}

TEST(SendMail, AMessageTooLargeForTheServerIsNotSent) {
  const TempDir dir;
  dir.WriteFile("a.bin", RandomBytes(5000, 1));
  const Lines args = {"/TO=a@example.com", "/ATT=a.bin", "/USERID=tester", "/REPLYTO=me@example.com"};
  // Both runs use the same options apart from the port. The length of the message is then the same
  // as well: /USERID fixes the name in the Message-ID, whose random part has 22 characters in each
  // run.
  const auto run = [&](const ScriptedSmtpServer& server) {
    Lines with_host = args;
    with_host.push_back("/HOST=127.0.0.1:" + std::to_string(server.Port()));
    return RunIn(dir, with_host);
  };
  // The size, as the server stated no limit and took the message.
  std::string size;
  {
    // The first run is there to learn the size. "SIZE" without a number makes the client state its
    // size without a limit to compare it with, and the message goes through.
    ScriptedSmtpServer server(SmtpScript()
                                  .Reply("220 ready")
                                  .Expect("EHLO tester")
                                  .Reply({"250-hello", "250 SIZE"})
                                  .Answer(StartsWith("MAIL FROM:<me@example.com> SIZE="), "250 ok")
                                  .Answer("RCPT TO:<a@example.com>", "250 ok")
                                  .Answer("DATA", "354 go ahead")
                                  .ReceiveMessage()
                                  .Reply("250 queued")
                                  .Answer("QUIT", "221 bye")
                                  .Close());
    const ProgramResult result = run(server);
    ASSERT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    // The second command is the MAIL FROM; cutting the known beginning leaves the digits. This
    // works because the server offers no 8BITMIME, so nothing follows the number.
    size = server.Commands().at(1).substr(std::string("MAIL FROM:<me@example.com> SIZE=").size());
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(size, std::to_string(server.Messages()[0].text_size));
  }
  // One byte less than the message, the closest limit that still has to be refused. If the size
  // were 7300, the server would offer "SIZE 7299" and the program would have to stop, where a
  // comparison off by one would send.
  const std::string limit = std::to_string(std::stoull(size) - 1);
  // After EHLO this script knows only QUIT. The program has to judge by the offered limit itself;
  // a MAIL FROM would not fit the script.
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Expect("EHLO tester")
                                .Reply({"250-hello", "250 SIZE " + limit})
                                .Answer("QUIT", "221 bye")
                                .Close());
  const ProgramResult result = run(server);
  // 69 and not 75: the message would be just as large at the next attempt.
  EXPECT_EQ(result.exit_code, 69) << result.Summary();
  EXPECT_EQ(JobLines(result),
            (Lines{"> 220 ready", "> EHLO tester", "> 250-hello", "> 250 SIZE " + limit,
                   "> Fehler: Die Nachricht ist zu groß für den Server (" + size + " Bytes, höchstens " + limit + ")",
                   "> QUIT", "> 221 bye"}));
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_TRUE(server.Messages().empty());
}

TEST(SendMail, FallsBackToHeloWhereEhloIsRefused) {
  const TempDir dir;
  // HELO brings no list of extensions, so the MAIL FROM expected here has neither SIZE nor BODY.
  // The refused EHLO appears on the console like any reply but gives no error line, because the
  // session goes on.
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 old server")
                                .Answer("EHLO tester", "502 5.5.1 command not implemented")
                                .Answer("HELO tester", "250 old server")
                                .Answer("MAIL FROM:<me@example.com>", "250 ok")
                                .Answer("RCPT TO:<a@example.com>", "250 ok")
                                .Answer("DATA", "354 go ahead")
                                .ReceiveMessage()
                                .Reply("250 queued")
                                .Answer("QUIT", "221 bye")
                                .Close());
  const ProgramResult result =
      RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/USERID=tester",
                  "/REPLYTO=me@example.com"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(JobLines(result),
            (Lines{"> 220 old server", "> EHLO tester", "> 502 5.5.1 command not implemented", "> HELO tester",
                   "> 250 old server", "> MAIL FROM:<me@example.com>", "> 250 ok", "> RCPT TO:<a@example.com>", "> 250 ok", "> DATA",
                   "> 354 go ahead", "> .", "> 250 queued", "> QUIT", "> 221 bye"}));
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Messages().size(), 1u);
}

// Far larger than what the client and the sockets hold ahead of the
// server: the change comes while most of the file is still to be read.
TEST(SendMail, AnAttachmentThatChangesWhileItIsSentDeliversNothing) {
  // `change` gets the path of the attachment and alters it while the transfer is running. One case
  // makes the file shorter than announced, the other longer, as the program has to notice both.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"cut", [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 1 << 20); }},
      {"grown", [](const std::filesystem::path& path) {
         // Four bytes at the end are enough. Everything read up to the old end is still right, so
         // only a look beyond the expected length can show this change.
         std::ofstream(path, std::ios::binary | std::ios::app) << "more";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::filesystem::path file = dir / "gross.bin";
    {
      // The stream lives in its own block so that it is flushed and closed before the program
      // looks at the file. 40 blocks of 1 MiB make 40 MiB, and base64 adds a third to that on the
      // way.
      std::ofstream out(file, std::ios::binary);
      const std::string block = RandomBytes(1 << 20, 3);
      for (int i = 0; i < 40; ++i) out << block;
    }
    // The change runs on the server's side, from within ReceiveMessage, which ties it to the
    // transfer and not to a clock. The replies after it are there for a client that would wrongly
    // complete the message.
    ScriptedSmtpServer server(SmtpScript::UpToData()
                                  .Reply("354 go ahead")
                                  .ReceiveMessage(1 << 20, [&] { c.change(file); })
                                  .Reply("250 queued")
                                  .Answer("QUIT", "221 bye")
                                  .Close());
    const ProgramResult result = RunIn(
        dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/ATT=gross.bin",
              "/REPLYTO=me@example.com"});
    // The line shows 500, but the status is 75: the number in front of the text is the client's
    // own and does not decide here. A file that changed may well hold still at the next attempt.
    EXPECT_EQ(result.exit_code, 75) << result.Summary();
    const Lines lines = JobLines(result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "> Fehler: 500 Attachment gross.bin changed while it was being sent");
    // Without the final dot the server has no complete message and must not deliver what it got so
    // far. The absence of this line is thus the proof that nothing is passed on, next to the empty
    // list below.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> ."), 0);
    ASSERT_TRUE(server.WaitForSessionEnd(std::chrono::seconds(60)));
    EXPECT_TRUE(server.Messages().empty());
  }
}

TEST(SendMail, AConnectionLostMidTransferDeliversNothing) {
  const TempDir dir;
  std::string body;
  // Each line has at least 26 bytes, so the text has more than 50,000, while the server closes the
  // connection after 2000 bytes of data. The break is sure to come before the end of the text.
  for (int i = 0; i < 2000; ++i) body += "Zeile " + std::to_string(i) + " des langen Textes\n";
  dir.WriteFile("body.txt", body);
  ScriptedSmtpServer server(SmtpScript::UpToData().Reply("354 go ahead").CloseAfterDataBytes(2000));
  const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                           "/REPLYTO=me@example.com", "/BODY=body.txt"});
  EXPECT_EQ(result.exit_code, 75) << result.Summary();
  const Lines lines = JobLines(result);
  ASSERT_FALSE(lines.empty());
  // Only the beginning is compared, as the wording depends on how the loss shows itself to the
  // client. No QUIT may follow, because there is no connection left to send it on.
  EXPECT_TRUE(lines.back().starts_with("> Fehler: ")) << lines.back();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "> QUIT"), 0);
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_TRUE(server.Messages().empty());
}

TEST(SendMail, FailuresOfTheClientItselfAreNoRefusalByTheServer) {
  // Filled in from a server that lives only in the block below. With the block the server goes,
  // and its port is then one that refuses connections.
  std::uint16_t closed_port = 0;
  {
    // A port that was just free, and is closed again.
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    closed_port = server.Port();
  }
  struct Case {
    std::string host;
    const char* line;
    int exit_code;
  };
  // Both lines begin with 500, yet the statuses differ: 68 for a host that is not found and 75 for
  // a refused connection, which may work later. The kind of failure decides, not the number in the
  // text.
  const Case cases[] = {
      // A name with an empty label fails in the resolver itself: no query
      // leaves the machine.
      {"bad..name", "> Fehler: 500 Host not found (Winsock error #11001)", 68},
      {"127.0.0.1:" + std::to_string(closed_port), "> Fehler: 500 Connection refused (Winsock error #10061)", 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const TempDir dir;
    const ProgramResult result = RunIn(dir, {"/HOST=" + c.host, "/TO=a@example.com", "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const Lines lines = JobLines(result);
    ASSERT_FALSE(lines.empty());
    // No dialogue comes before a connection that was not made, so the error has to be the first
    // line. Others may follow it, such as a hint about the port, and are left to the next test.
    EXPECT_EQ(lines.front(), c.line);
  }
}

// After the failure's line, one line that says what to check, where the
// failure points to a mistake in the settings.
TEST(SendMail, AFailureThatPointsToTheSettingsSaysWhatToCheck) {
  std::uint16_t closed_port = 0;
  {
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    closed_port = server.Port();
  }
  struct Case {
    const char* name;
    // Decides how the case is set up: with a script a server is started, without one the program
    // is sent to the closed port.
    std::optional<SmtpScript> script;  // none: the closed port
    Lines args;
    // Only the end of the output is given, since the beginning contains the machine's own name in
    // EHLO. The error line is listed along with the hint where its wording is fixed, which also
    // pins the order: error, hint, then QUIT.
    Lines last_lines;  // "{port}": the port tried
    int exit_code;
    bool needs_tls_server = false;
  };
  // The last two cases get the same refusal, 554 5.7.1, and differ only in whether AUTH was
  // offered. The first of them has the hint to log in between error and QUIT, the second goes from
  // the error straight to QUIT. Its list therefore starts at the RCPT TO line, so that an unwanted
  // hint would shift it.
  const Case cases[] = {
      {"a connection refused", std::nullopt, {},
       {"> Fehler: 500 Connection refused (Winsock error #10061)",
        // The client keeps no address of a connection that was never made.
        "> Hinweis: Verbindung zu localhost Port {port} abgelehnt: stimmt der Port? Üblich sind 587 "
        "(STARTTLS) und 465 (TLS von Anfang an)"},
       75},
      {"TLS from the start, answered in plain text", SmtpScript().Reply("220 plain text").CloseOnInput(),
       {"/TLS=SMTPS"},
       {"> Hinweis: Kein TLS-Handshake mit localhost (127.0.0.1) Port {port}: erwartet der Server zuerst Klartext, "
        "dann mit /TLS=STARTTLS versuchen"},
       69},
      {"a certificate of an unknown issuer",
       SmtpScript::Offering({"STARTTLS"}).Answer("STARTTLS", "220 go ahead").StartTls(), {"/TLS=STARTTLS"},
       {"> Hinweis: Das Zertifikat von localhost (127.0.0.1) Port {port} stammt von keiner bekannten Stelle: ist es "
        "von einer eigenen CA, deren Zertifikat mit /CAFILE=Datei angeben"},
       69, true},
      {"a login refused with 535",
       SmtpScript::Offering({"AUTH PLAIN"})
           .Answer(StartsWith("AUTH PLAIN"), "535 5.7.8 authentication failed")
           .Answer("QUIT", "221 bye")
           .Close(),
       {"/TLS=OFF", "/LOGIN=anna", "/PASSWORD=\"geheim \""},
       {"> Fehler: Anmeldung abgelehnt: 535 5.7.8 authentication failed",
        "> Hinweis: Anmeldung als anna bei localhost (127.0.0.1) Port {port} abgelehnt: stimmen LOGIN und PASSWORD? "
        "In einer Skriptdatei gelten sie, wie sie dastehen, mit Anführungszeichen und Leerzeichen am Ende",
        "> QUIT", "> 221 bye"},
       77},
      {"a recipient refused with 5.7.1 by a server that offers a login",
       SmtpScript::Offering({"AUTH PLAIN LOGIN"})
           .Answer(StartsWith("MAIL FROM:"), "250 ok")
           .Answer(StartsWith("RCPT TO:"), "554 5.7.1 relaying denied")
           .Answer("QUIT", "221 bye")
           .Close(),
       {},
       {"> Fehler: Empfänger <a@example.com> abgelehnt: 554 5.7.1 relaying denied",
        "> Hinweis: localhost weist Empfänger ab und bietet eine Anmeldung an: mit /LOGIN=Name und PASSWORD "
        "anmelden, viele Server leiten erst danach weiter",
        "> QUIT", "> 221 bye"},
       69},
      // Without AUTH offered, a login would not help: no hint.
      {"a recipient refused with 5.7.1 by a server without a login",
       SmtpScript::Greeted()
           .Answer(StartsWith("MAIL FROM:"), "250 ok")
           .Answer(StartsWith("RCPT TO:"), "554 5.7.1 relaying denied")
           .Answer("QUIT", "221 bye")
           .Close(),
       {},
       {"> RCPT TO:<a@example.com>", "> 554 5.7.1 relaying denied",
        "> Fehler: Empfänger <a@example.com> abgelehnt: 554 5.7.1 relaying denied", "> QUIT", "> 221 bye"},
       69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out this one case where the server cannot do TLS; the others still run, which a skip
    // of the whole test would prevent.
    if (c.needs_tls_server && !ScriptedSmtpServer::CanStartTls()) continue;
    // Empty for the case without a script. The server is built in place, and everything below asks
    // first whether there is one.
    std::optional<ScriptedSmtpServer> server;
    if (c.script) server.emplace(*c.script);
    const std::string port = std::to_string(server ? server->Port() : closed_port);
    const TempDir dir;
    Lines args = {"/HOST=localhost:" + port, "/TO=a@example.com", "/REPLYTO=me@example.com"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = RunIn(dir, args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const Lines lines = JobLines(result);
    // Has to hold before the last lines are cut out: with fewer lines than expected, the iterator
    // below would point in front of the list.
    ASSERT_GE(lines.size(), c.last_lines.size()) << result.Summary();
    Lines expected;
    for (const std::string& line : c.last_lines) expected.push_back(Expand(line, "localhost:" + port, ""));
    EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()), expected)
        << result.Summary();
    if (server) {
      // The script errors are fetched but not judged: sessions such as the one with the failed
      // handshake break off in the middle of their script.
      server->Stop();
      server->ScriptErrors();
    }
  }
}

// The job in this process, on a clock whose time passes while the client
// waits for nothing: the program's own limit, without waiting for it.
TEST(SendMail, ASilentServerTimesOut) {
  ScriptedSmtpServer server(SmtpScript().Silence());
  // Time on this clock passes only when the client waits without anything happening. The limit of
  // 15 seconds can thus be measured exactly, and the test takes hardly any real time.
  tessiva::test::IdleClock clock;
  int status = -1;
  std::string out;
  {
    // Catches descriptor 1 of the test process itself, as the job runs in it. It is declared
    // before the job, so it outlives it, and it ends with the block, which gives the checks below
    // the real standard output again.
    OutputCapture capture(1);
    tessiva::frontend::TSendMail job(tessiva::frontend::CommandLine("tessiva", {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                          "/REPLYTO=me@example.com"}),
                  clock.Clock());
    status = job.Run();
    out = capture.Take();
  }
  EXPECT_EQ(status, 75) << out;
  // Split directly and not through JobLines(): a job run in this process writes no banner, so the
  // error is the only line.
  EXPECT_EQ(SplitCrLf(out), (Lines{"> Fehler: 426 Timeout"}));
  // The program's limit: 15 seconds without progress.
  EXPECT_GE(clock.Now(), 15'000u);
  // The upper bound catches a limit that is applied twice or counted anew. Anything from 15,000 up
  // to 15,999 ms passes, which leaves room for the steps in which the clock moves.
  EXPECT_LT(clock.Now(), 16'000u);
  server.Stop();
  server.ScriptErrors();
}

TEST(SendMail, AnInterruptGivesUpTheSendAndSaysSo) {
  struct InterruptCase {
    const char* name;
    SmtpScript script;
    const char* signal;
    // The shell searches the program's output for this text as it stands and sends the signal once
    // it is there. It has to be a line that the program shows just before the wait in question.
    const char* after_line;  // the console line after which the signal comes
  };
  // Three places where the program can be stuck: waiting for the first reply, waiting in the
  // middle of the envelope, and writing to a server that does not read. The second one uses TERM,
  // so that both signals are covered.
  const InterruptCase cases[] = {
      {"waiting for the reply to EHLO", SmtpScript().Reply("220 ready").Silence(), "INT", "> EHLO "},
      {"waiting for the reply to RCPT TO",
       SmtpScript()
           .Reply("220 ready")
           .Answer(StartsWith("EHLO "), "250 hello")
           .Answer(StartsWith("MAIL FROM:"), "250 ok")
           .Silence(),
       "TERM", "> RCPT TO:"},
      // The server reads nothing more: the text cannot all go out before
      // the signal comes.
      {"in the middle of the transfer", SmtpScript::UpToData().Reply("354 go ahead").Pause(std::chrono::seconds(60)),
       "INT", "> 354 go ahead"},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // 32 MiB, more than the sockets' buffers take up. In the third case the program is then still
    // writing when the signal comes; in the first two the file plays no part, since DATA is not
    // reached.
    dir.WriteFile("gross.bin", std::string(32 << 20, 'x'));
    ScriptedSmtpServer server(c.script);
    ProgramRun run;
    run.program = "/bin/sh";
    run.working_dir = dir.Path();
    // The program's lines go to a file, which the shell watches for the
    // line that says where the program waits.
    run.args = {"-c",
                "\"$0\" \"$@\" >out.txt & pid=$!\n"
                "while kill -0 $pid 2>/dev/null && ! grep -qF -- \"$AFTER_LINE\" out.txt; do sleep 0.05; done\n"
                "kill -$SIGNAL $pid; wait $pid; status=$?; cat out.txt; exit $status",
                TESSIVA_PROGRAM, "/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                "/REPLYTO=me@example.com", "/ATT=gross.bin"};
    // The text to look for goes in as a variable, so characters such as ">" and "<" need no
    // quoting for the shell. The loop in the command also ends when the program is gone, so a run
    // that fails early cannot hang the test.
    run.env = {{"LC_ALL", "C.UTF-8"}, {"AFTER_LINE", c.after_line}, {"SIGNAL", c.signal}};
    const ProgramResult result = RunProgram(run);
    // 130 is 128 + 2, the usual status for an interrupt, and it is expected for TERM as well. A
    // process that TERM simply killed would give 128 + 15 = 143, so this shows that the program
    // caught the signal and ended by itself.
    EXPECT_EQ(result.exit_code, 130) << result.Summary();
    const Lines lines = JobLines(result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "> Fehler: Versand abgebrochen");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> ."), 0);
    // No "." and no QUIT: the connection is dropped as it stands. Completing either exchange would
    // need a reply from a server that is silent in all three cases.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> QUIT"), 0);
    server.Stop();
    server.ScriptErrors();
    EXPECT_TRUE(server.Messages().empty());
    const Lines commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 0);
  }
}

// The job in this process on the idle clock: the waits between attempts
// pass without being waited for.
struct RetryRun {
  int status = -1;
  Lines lines;
};

// The options of the case follow the fixed ones, and the output is collected before the function
// returns, so that the callers' checks print normally. The lines come without a banner, as the job
// runs inside the test process.
RetryRun RunWithRetries(const ScriptedSmtpServer& server, Lines options) {
  tessiva::test::IdleClock clock;
  Lines args = {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/REPLYTO=me@example.com"};
  args.insert(args.end(), options.begin(), options.end());
  RetryRun run;
  OutputCapture capture(1);
  tessiva::frontend::TSendMail job(tessiva::frontend::CommandLine("tessiva", args), clock.Clock());
  run.status = job.Run();
  run.lines = SplitCrLf(capture.Take());
  return run;
}

// A session that fails for the time being but in good order: 451 to the sender, then a regular
// QUIT. Each call gives a new script, so a list can hold it several times, one per attempt.
SmtpScript RefusedAtMailFrom() {
  return SmtpScript::Greeted()
      .Answer(StartsWith("MAIL FROM:"), "451 4.3.0 try again later")
      .Answer("QUIT", "221 bye")
      .Close();
}

TEST(SendMail, AFailureForTheTimeBeingIsTriedAgainAndTheMessageArrivesOnce) {
  struct Case {
    const char* name;
    // One script for each attempt that fails, in order. The test adds one that succeeds, so the
    // number of sessions is this list's size plus one.
    std::vector<SmtpScript> failing;  // the sessions before the one that takes the message
    Lines options;
    Lines waits;  // the "> Hinweis: " lines of the waits
  };
  // The wait doubles after each failure and stops at 600 s: from 200 it goes to 400 and then to
  // 600 instead of 800. The bracket gives the coming attempt and the number possible, which is
  // /RETRY plus the first one: /RETRY=3 starts with "2 von 4".
  const Case cases[] = {
      {"refused twice at MAIL FROM",
       {RefusedAtMailFrom(), RefusedAtMailFrom()},
       {"/RETRY=3"},
       {"> Hinweis: Neuer Versuch in 30 s (2 von 4)", "> Hinweis: Neuer Versuch in 60 s (3 von 4)"}},
      {"a connection closed at once, the first wait set",
       {SmtpScript().Close()},
       {"/RETRY=1", "/RETRYWAIT=5"},
       {"> Hinweis: Neuer Versuch in 5 s (2 von 2)"}},
      {"the waits grow no longer than 10 minutes",
       {RefusedAtMailFrom(), RefusedAtMailFrom(), RefusedAtMailFrom()},
       {"/RETRY=5", "/RETRYWAIT=200"},
       {"> Hinweis: Neuer Versuch in 200 s (2 von 6)", "> Hinweis: Neuer Versuch in 400 s (3 von 6)",
        "> Hinweis: Neuer Versuch in 600 s (4 von 6)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SmtpScript> scripts = c.failing;
    scripts.push_back(SmtpScript::HappyPath());
    ScriptedSmtpServer server(scripts);
    const RetryRun run = RunWithRetries(server, c.options);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(LinesStartingWith(run.lines, "> Hinweis: "), c.waits);
    // Each failed attempt tells its own error, even though the run ends well. Two refusals before
    // the success make two such lines and the status 0.
    EXPECT_EQ(LinesStartingWith(run.lines, "> Fehler: ").size(), c.failing.size());
    // Waits for all sessions, not just the first: the message arrives in the last one, and the
    // count of messages has to include it.
    ASSERT_TRUE(server.WaitForSessionEnd(std::chrono::seconds(10), scripts.size()));
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(server.ScriptErrors().empty());
  }
}

// A 4xx to the final "." says the server has not kept it: the same message
// goes again, with the same Message-ID.
TEST(SendMail, AMessageRefusedForNowGoesAgainAsTheSameMessage) {
  ScriptedSmtpServer server(std::vector<SmtpScript>{
      SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("452 4.3.1 queue full").Answer("QUIT", "221 bye").Close(),
      SmtpScript::HappyPath()});
  // A clock a minute later at every look: an attempt that took the time
  // anew would date its message otherwise.
  int minutes = 0;
  // Each look at the time gives a later minute: the first 06:00, the second 06:01, the 61st 07:00.
  // In a test that runs within one real second, two messages dated separately would otherwise
  // carry the same Date, and the comparison below would prove nothing.
  tessiva::platform::SetClock([&minutes] {
    const int m = minutes++;
    return tessiva::platform::LocalDateTime{2027, 1, 5, 6 + m / 60, m % 60, 0, 2};
  });
  const RetryRun run = RunWithRetries(server, {"/RETRY=1"});
  // Taken back at once, before any check can leave the test early. The function refers to the
  // local `minutes`, which no longer exists after the test.
  tessiva::platform::SetClock(nullptr);
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
  ASSERT_TRUE(server.WaitForSessionEnd(std::chrono::seconds(10), 2));
  const std::vector<ReceivedMessage> messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // Looks in the header alone, up to the empty line; the 2 keeps the line end of the last header
  // line. A line in the text that begins like the field would not be counted.
  const auto field_of = [](const std::string& text, const char* name) {
    return LinesStartingWith(SplitCrLf(text.substr(0, text.find("\r\n\r\n") + 2)), name);
  };
  for (const char* name : {"Message-ID: ", "Date: "}) {
    SCOPED_TRACE(name);
    // Makes sure there is something to compare: two empty lists would be equal too, and the test
    // would pass with the field absent from both messages.
    EXPECT_EQ(field_of(messages[0].text, name).size(), 1u);
    EXPECT_EQ(field_of(messages[0].text, name), field_of(messages[1].text, name));
  }
  EXPECT_TRUE(server.ScriptErrors().empty());
}

TEST(SendMail, NoRetryWhereTheServerMayHoldTheMessageOrWillNotTakeIt) {
  struct Case {
    const char* name;
    std::vector<SmtpScript> scripts;
    Lines options;
    int status;
    std::size_t sessions;
  };
  // In the first two cases the whole text has gone out and only the answer is lacking. The server
  // may have stored the message, and another attempt could deliver it twice, so the run ends with
  // 75 after one session although /RETRY=3 would permit four. A 5xx ends it because it would be
  // the same next time. With /RETRY=1 there are two sessions and then an end.
  const Case cases[] = {
      {"the final \".\" unanswered", {SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Close()},
       {"/RETRY=3"}, 75, 1},
      {"the final \".\" answered by nothing for too long",
       {SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Silence()}, {"/RETRY=3"}, 75, 1},
      {"a 5xx", {SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "550 5.7.1 no").Answer("QUIT", "221 bye").Close()},
       {"/RETRY=3"}, 69, 1},
      {"no retries asked for", {RefusedAtMailFrom()}, {}, 75, 1},
      {"the retries used up", {RefusedAtMailFrom(), RefusedAtMailFrom()}, {"/RETRY=1"}, 75, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(c.scripts);
    const RetryRun run = RunWithRetries(server, c.options);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run.lines);
    // Between two sessions there is one wait and one notice of it, so the notices are one fewer
    // than the sessions. A notice after the last attempt would announce a try that does not come.
    EXPECT_EQ(LinesStartingWith(run.lines, "> Hinweis: Neuer Versuch").size(), c.sessions - 1)
        << testing::PrintToString(run.lines);
    server.Stop();
    server.ScriptErrors();
    EXPECT_EQ(server.Sessions().size(), c.sessions);
  }
}

TEST(SendMail, AnInterruptDuringTheWaitBeforeARetryEndsTheRun) {
  const TempDir dir;
  // The second script would take the message. If the wait were cut short by the signal and the
  // next attempt simply began, the message would arrive and the last check would fail.
  ScriptedSmtpServer server(std::vector<SmtpScript>{RefusedAtMailFrom(), SmtpScript::HappyPath()});
  ProgramRun run;
  run.program = "/bin/sh";
  run.working_dir = dir.Path();
  // An hour's wait: only the interrupt ends it within the test's time.
  run.args = {"-c",
              "\"$0\" \"$@\" >out.txt & pid=$!\n"
              "while kill -0 $pid 2>/dev/null && ! grep -qF -- 'Neuer Versuch' out.txt; do sleep 0.05; done\n"
              "kill -INT $pid; wait $pid; status=$?; cat out.txt; exit $status",
              TESSIVA_PROGRAM, "/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
              "/REPLYTO=me@example.com", "/RETRY=2", "/RETRYWAIT=3600"};
  run.env = {{"LC_ALL", "C.UTF-8"}};
  const ProgramResult result = RunProgram(run);
  // The same status and the same last line as for an interrupt within a session, although at this
  // moment there is no connection at all.
  EXPECT_EQ(result.exit_code, 130) << result.Summary();
  const Lines lines = JobLines(result);
  ASSERT_GE(lines.size(), 2u);
  // Looked up from the end, as the first attempt's dialogue stands in front. "2 von 3" follows
  // from /RETRY=2: the first attempt and two more.
  EXPECT_EQ(lines[lines.size() - 2], "> Hinweis: Neuer Versuch in 3600 s (2 von 3)");
  EXPECT_EQ(lines.back(), "> Fehler: Versand abgebrochen");
  server.Stop();
  server.ScriptErrors();
  EXPECT_TRUE(server.Messages().empty());
}

TEST(SendMail, RetryValuesOutOfRangeAndBadServersOfAListAreRefused) {
  // The values lie just outside the ends of each range, 101 and -1 around 0 to 100, and 0 and 3601
  // around 1 to 3600. For /HOST one bad entry spoils the list: "a:25" is fine, but "b:99999" is
  // refused, and so is the empty name in front of ";a".
  const struct {
    const char* option;
    const char* line;
  } cases[] = {
      {"/RETRY=101", "> Fehler: Ungültiger Wert 101 für /RETRY (möglich sind 0 bis 100)"},
      {"/RETRY=-1", "> Fehler: Ungültiger Wert -1 für /RETRY (möglich sind 0 bis 100)"},
      {"/RETRYWAIT=0", "> Fehler: Ungültiger Wert 0 für /RETRYWAIT (möglich sind 1 bis 3600)"},
      {"/RETRYWAIT=3601", "> Fehler: Ungültiger Wert 3601 für /RETRYWAIT (möglich sind 1 bis 3600)"},
      {"/HOST=a:25;b:99999", "> Fehler: Ungültige Serverangabe b:99999"},
      {"/HOST=;a", "> Fehler: Servername fehlt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const TempDir dir;
    // The first /HOST counts: a list's goes first.
    const ProgramResult result =
        RunIn(dir, {c.option, "/HOST=127.0.0.1:1", "/TO=a@example.com", "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, 64) << result.Summary();
    // The whole output is compared, so there is exactly one line and no attempt to connect: the
    // refusal comes before the first server is tried.
    EXPECT_EQ(JobLines(result), Lines{c.line});
  }
}

TEST(SendMail, AServerThatDoesNotTakeTheSessionGivesWayToTheNextOfTheList) {
  std::uint16_t closed_port = 0;
  {
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    closed_port = server.Port();
  }
  // The first server fails before it has taken the session, once without any answer and once with
  // a 421 as greeting. `first_lines` is what the user reads about it before the program moves on.
  struct Case {
    const char* name;
    std::optional<SmtpScript> first;  // none: a closed port
    Lines first_lines;                // the first server's lines, "{port}" its port
  };
  const Case cases[] = {
      {"a closed port", std::nullopt,
       {"> Fehler: 500 Connection refused (Winsock error #10061)",
        "> Hinweis: Verbindung zu 127.0.0.1 Port {port} abgelehnt: stimmt der Port? Üblich sind 587 (STARTTLS) und "
        "465 (TLS von Anfang an)"}},
      {"a greeting with 421", SmtpScript().Reply("421 4.3.2 busy").Close(),
       {"> 421 4.3.2 busy", "> Fehler: 421 4.3.2 busy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScriptedSmtpServer> first;
    if (c.first) first.emplace(*c.first);
    const std::string first_port = std::to_string(first ? first->Port() : closed_port);
    // The second server gets a full session, so a message that arrives there shows that nothing of
    // the failed attempt was carried over.
    ScriptedSmtpServer second(SmtpScript::HappyPath());
    const std::string second_port = std::to_string(second.Port());
    const TempDir dir;
    // The list is written with a blank after the ";", which must not become part of the second
    // name. No /RETRY is given: moving on within the list does not need it.
    const ProgramResult result =
        RunIn(dir, {"/HOST=127.0.0.1:" + first_port + "; localhost:" + second_port, "/TO=a@example.com",
                    "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_TRUE(second.WaitForSessionEnd());
    Lines expected;
    for (const std::string& line : c.first_lines) expected.push_back(Expand(line, "127.0.0.1:" + first_port, ""));
    // The output has three parts in a fixed order: the first server's lines, this notice with both
    // names and ports, and the second server's complete dialogue. Although an error was told, the
    // run counts as a success with status 0.
    expected.push_back("> Hinweis: 127.0.0.1 Port " + first_port + " nimmt die Sitzung nicht an, weiter mit localhost Port " +
                       second_port);
    const Lines dialogue = HappyDialogue(second.Commands());
    expected.insert(expected.end(), dialogue.begin(), dialogue.end());
    EXPECT_EQ(JobLines(result), expected);
    EXPECT_EQ(second.Messages().size(), 1u);
    if (first) {
      first->Stop();
      first->ScriptErrors();
    }
  }
}

// A refusal for good, or the last server failing, ends the run as with one
// server.
TEST(SendMail, TheListOfServersEndsWithTheLastFailureOrARefusalForGood) {
  // Three servers for two runs. `refusing` greets with a 5xx, which ends the run, so `unused`
  // behind it must not be spoken to; `busy` greets with a 421, which makes the program go on to
  // the next entry.
  ScriptedSmtpServer refusing(SmtpScript().Reply("554 5.3.2 not here").Close());
  ScriptedSmtpServer busy(SmtpScript().Reply("421 4.3.2 busy").Close());
  ScriptedSmtpServer unused(SmtpScript::HappyPath());
  const std::string host = "127.0.0.1:";
  {
    const TempDir dir;
    const ProgramResult result = RunIn(dir, {"/HOST=" + host + std::to_string(refusing.Port()) + ";" + host +
                                                 std::to_string(unused.Port()),
                                             "/TO=a@example.com", "/REPLYTO=me@example.com"});
    // 554 is a refusal for good and gives 69. Only two lines are expected: there is no notice of
    // moving on.
    EXPECT_EQ(result.exit_code, 69) << result.Summary();
    EXPECT_EQ(JobLines(result), (Lines{"> 554 5.3.2 not here", "> Fehler: 554 5.3.2 not here"}));
  }
  {
    const TempDir dir;
    // The next entry is port 1, where the connection is refused. As it is the last one, its
    // failure ends the run, here with 75.
    const ProgramResult result = RunIn(dir, {"/HOST=" + host + std::to_string(busy.Port()) + ";" + host + "1",
                                             "/TO=a@example.com", "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, 75) << result.Summary();
    const Lines lines = JobLines(result);
    ASSERT_FALSE(lines.empty());
    // Only the error lines are compared, one for each server in the order of the list. The notice
    // of the change and the hint about the port stand between and behind them.
    EXPECT_EQ(LinesStartingWith(lines, "> Fehler: "),
              (Lines{"> Fehler: 421 4.3.2 busy", "> Fehler: 500 Connection refused (Winsock error #10061)"}));
  }
  // Checked after both runs. This server was in the first run's list, right behind the one that
  // refused.
  EXPECT_TRUE(unused.Commands().empty());
  unused.Stop();
  unused.ScriptErrors();
}

TEST(SendMail, AnUnknownOptionIsToldAndTheMessageGoesOut) {
  const TempDir dir;
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  // Only the name is shown: a mistyped option's value may be a secret.
  const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                           "/SUBJCT=Hallo", "/PASWORD:geheim", "/REPLYTO=me@example.com"});
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  ASSERT_TRUE(server.WaitForSessionEnd());
  // The second mistyped option has its value after a colon. The name has to be cut there as well,
  // or the notice would print "/PASWORD:geheim" with the value in it.
  EXPECT_EQ(result.out.find("geheim"), std::string::npos);
  Lines expected = {"> Hinweis: Unbekannte Option /SUBJCT wird ignoriert",
                    "> Hinweis: Unbekannte Option /PASWORD wird ignoriert"};
  const Lines dialogue = HappyDialogue(server.Commands());
  expected.insert(expected.end(), dialogue.begin(), dialogue.end());
  EXPECT_EQ(JobLines(result), expected);
  ASSERT_EQ(server.Messages().size(), 1u);
  // An empty Subject shows that /SUBJCT was really ignored and not taken for the option it
  // resembles.
  EXPECT_NE(server.Messages()[0].text.find("\r\nSubject: \r\n"), std::string::npos);
}

TEST(SendMail, ServerTextReachesTheConsoleWithItsControlBytesEscaped) {
  // Each control byte becomes four visible characters, ESC for example "\x1b", while the tab and
  // the UTF-8 letters pass unchanged. In the first case a terminal would go back to the start of
  // the line at the lone CR and write "250 OK" over the refusal. The status is not touched by any
  // of this: 69 for the 554, and 0 for the accepted message.
  const ServerFailureCase cases[] = {
      {"a refusal that shows as acceptance on a terminal",
       "a@example.com",
       SmtpScript()
           .Reply("220 \x1b]0;Titel\x07\x1b[2Jbereit")
           .Answer("EHLO tester", "250 hallo\x7f")
           .Answer("MAIL FROM:<me@example.com>", "554 abgelehnt\r250 OK")
           .Answer("QUIT", "221 bye")
           .Close(),
       {"> 220 \\x1b]0;Titel\\x07\\x1b[2Jbereit", "> EHLO tester", "> 250 hallo\\x7f",
        "> MAIL FROM:<me@example.com>", "> 554 abgelehnt\\x0d250 OK", "> Fehler: 554 abgelehnt\\x0d250 OK",
        "> QUIT", "> 221 bye"},
       69},
      {"an accepted message; the tab stays",
       "a@example.com",
       SmtpScript()
           .Reply("220 bereit\x1b[0m")
           .Answer("EHLO tester", "250 hallo\tdu")
           .Answer("MAIL FROM:<me@example.com>", "250 ok\x1b[1A")
           .Answer("RCPT TO:<a@example.com>", "250 ok")
           .Answer("DATA", "354 los\x08\x08")
           .ReceiveMessage()
           .Reply("250 angenommen\r")
           .Answer("QUIT", "221 tschüss\x1b")
           .Close(),
       {"> 220 bereit\\x1b[0m", "> EHLO tester", "> 250 hallo\tdu", "> MAIL FROM:<me@example.com>",
        "> 250 ok\\x1b[1A", "> RCPT TO:<a@example.com>", "> 250 ok", "> DATA", "> 354 los\\x08\\x08", "> .",
        "> 250 angenommen\\x0d", "> QUIT", "> 221 tschüss\\x1b"},
       0},
  };
  for (const ServerFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(c.script);
    const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                                             "/USERID=tester", "/REPLYTO=me@example.com"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    EXPECT_EQ(JobLines(result), c.console);
    ASSERT_TRUE(server.WaitForSessionEnd());
  }
}

TEST(SendMail, ReadsTheIniFileBesideTheExecutableFirst) {
  // The .INI takes the program's name: its extension replaced, or appended.
  for (const auto& [program, ini] : {std::pair<const char*, const char*>{"tessiva", "tessiva.INI"},
                                     {"send.bin", "send.INI"}}) {
    SCOPED_TRACE(program);
    const TempDir dir;
    // Two recipients, because those of the .INI and of the command line add up.
    ScriptedSmtpServer server(SmtpScript::HappyPath(2));
    const std::filesystem::path copy = dir / program;
    // The program looks for the .INI beside its own file, so it is copied into the test's folder
    // under the name of the case. The build folder stays as it is, and no .INI lying there can
    // disturb the test.
    std::filesystem::copy_file(TESSIVA_PROGRAM, copy);
    dir.WriteFile(ini, "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                           "\nREPLYTO=ini@example.com\nTO=ini@example.com\nBODYBEGIN\nvom INI\nBODYEND\n");
    dir.WriteFile("s.txt", "REPLYTO=script@example.com\n");

    const ProgramResult result = RunIn(dir, {"s.txt", "/TO=cmd@example.com"}, copy);
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    const Lines commands = server.Commands();
    // EHLO, MAIL FROM, two RCPT TO, DATA and QUIT. The exact count makes the slice below, from the
    // second to the fourth command, valid.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(Lines(commands.begin() + 1, commands.begin() + 4),
              (Lines{"MAIL FROM:<script@example.com>", "RCPT TO:<ini@example.com>", "RCPT TO:<cmd@example.com>"}));
    ASSERT_EQ(server.Messages().size(), 1u);
    // The text comes from the .INI too, as neither the script nor an option replaces it.
    EXPECT_TRUE(server.Messages()[0].text.ends_with("\r\n\r\nvom INI\r\n"));
  }
}

// A stand-in for NetworkManager's client: logs its arguments, answers
// "connection up" with the exit status given.
std::map<std::string, std::string> StandInNmcli(const TempDir& dir, int up_status) {
  // Writes a small shell script named nmcli and returns a PATH on which its folder comes first, so
  // the program starts it instead of the system's. "connection show" prints an entry, "connection
  // up" ends with `up_status`, and anything else succeeds. The log is written before the choice,
  // so a call that fails is recorded too.
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const std::string log = (dir / "nmcli.log").string();
  dir.WriteFile("bin/nmcli", "#!/bin/sh\necho \"$*\" >> '" + log +
                                 "'\ncase \"$*\" in\n  *\"connection show\"*) echo vpn ;;\n"
                                 "  *\"connection up\"*) exit " + std::to_string(up_status) + " ;;\nesac\nexit 0\n");
  // Gives the script the execute right, without which it could not be started from PATH.
  std::filesystem::permissions(bin / "nmcli", std::filesystem::perms::owner_all);
  return {{"PATH", bin.string() + ":/usr/bin:/bin"}};
}

TEST(SendMail, DialsTheEntryAndHangsUpAsTold) {
  struct Case {
    const char* name;
    std::string script;
    Lines args;
    bool hangs_up;
  };
  // The value is compared exactly: "NO" keeps the connection up, "no" does not count and the
  // program hangs up as by default. The last case gives the same settings as options, with a
  // password that must not turn up anywhere.
  const Case cases[] = {
      {"hangs up by default", "RASPROFILE=Büro\n", {}, true},
      {"RASHANGUP=NO in the script", "RASPROFILE=Büro\nRASHANGUP=NO\n", {}, false},
      {"RASHANGUP=no is not NO", "RASPROFILE=Büro\nRASHANGUP=no\n", {}, true},
      {"dial-up options on the command line", "", {"/RASPROFILE=Büro", "/RASHANGUP=NO", "/RASPASSWORD=geheim"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    dir.WriteFile("s.txt", c.script);
    // The script file is named in each case, also where it is empty, so the command line has the
    // same shape throughout.
    Lines args = {"s.txt", "/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                  "/REPLYTO=me@example.com"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = RunIn(dir, args, TESSIVA_PROGRAM, StandInNmcli(dir, 0));
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(server.Messages().size(), 1u);

    const std::string log = ReadFileBytes(dir / "nmcli.log");
    EXPECT_NE(log.find("connection up id Büro"), std::string::npos) << log;
    // Compares whether the call is in the log with what the case expects, so one line covers both:
    // the connection has to be taken down, or has to be left alone.
    EXPECT_EQ(log.find("connection down id Büro") != std::string::npos, c.hangs_up) << log;
    // A password given is handed over in a file, never shown.
    EXPECT_EQ(log.find("geheim"), std::string::npos) << log;
    EXPECT_EQ(result.out.find("geheim"), std::string::npos);
  }
}

TEST(SendMail, AFailedDialIsToldAndSendsNothing) {
  const TempDir dir;
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  // The status 4 makes the script's "connection up" fail. The server is ready all the same, so an
  // empty list of sessions shows that dialling comes before the connection and that its failure
  // ends the run.
  const ProgramResult result =
      RunIn(dir,
            {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com", "/REPLYTO=me@example.com",
             "/RASPROFILE=Büro"},
            TESSIVA_PROGRAM, StandInNmcli(dir, 4));
  EXPECT_EQ(result.exit_code, 69) << result.Summary();
  EXPECT_EQ(JobLines(result), (Lines{"> Fehler: DFÜ-Verbindung Büro konnte nicht hergestellt werden: The network "
                                     "service could not activate the connection. (651)"}));
  server.Stop();
  EXPECT_TRUE(server.Sessions().empty());
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  // The C++ standard fixes the sequence of mt19937 for a given seed, so the bytes are the same on
  // each platform and in each run. Taking the low eight bits gives all values, NUL, CR and LF
  // among them, which an attachment has to survive.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Unix(std::string text) {
  // Removes each CR, not only those before an LF. That is enough for comparing texts that were
  // written with LF alone.
  std::erase(text, '\r');
  return text;
}

TEST(SendMailRealServer, DeliversTextAndAttachmentsThatAMailReaderReadsBack) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  // A text with the difficult spots: umlauts, an empty line, a line with a lone dot, and the
  // signature mark "-- ", whose blank at the end must not be lost.
  const std::string german = "Grüße aus Köln!\n\nDie Übersicht für März folgt.\n.\n-- \nJürgen\n";
  struct Case {
    const char* name;
    Files files;
    Lines args;
  };
  // The same message is described twice, once in a script and once by options. All checks below
  // are shared, so the two ways have to lead to the same result.
  const Case cases[] = {
      {"a script",
       {{"mail.txt", "HOST={host}\nREPLYTO=absender@example.com\nSUBJECT=Monatsbericht\n"
                     "TO=a@example.com;b@example.com\nCC=c@example.com\nBCC=geheim@example.com\n"
                     "ATT=daten.bin;leer.bin;{dir}/sub/bild.png\nBODYBEGIN\n" +
                         german + "BODYEND\n"}},
       {"mail.txt"}},
      {"the command line",
       {{"text.txt", german}},
       {"/HOST={host}", "/REPLYTO=absender@example.com", "/SUBJECT=Monatsbericht", "/TO=a@example.com;b@example.com",
        "/CC=c@example.com", "/BCC=geheim@example.com", "/ATT=daten.bin;leer.bin;{dir}/sub/bild.png",
        "/BODY=text.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    RealSmtpServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // 100,000 bytes leave one over after groups of three, so the base64 ends in padding; the 4,500
    // of the picture divide evenly. Together with the empty file this covers the ways an encoding
    // can end.
    const std::string data = RandomBytes(100'000, 1);
    const std::string picture = RandomBytes(45 * 100, 2);  // ends with a full base64 line
    dir.WriteFile("daten.bin", data);
    dir.WriteFile("leer.bin", "");
    dir.WriteFile("sub/bild.png", picture);
    for (const auto& [name, content] : c.files) dir.WriteFile(name, Expand(content, host, dir.Path().string()));
    Lines args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, host, dir.Path().string()));

    const ProgramResult result = RunIn(dir, args);
    ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
    ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
    const CapturedMessage message = server.Messages().at(0);
    EXPECT_EQ(message.sender, "absender@example.com");
    EXPECT_EQ(message.recipients,
              (Lines{"a@example.com", "b@example.com", "c@example.com", "geheim@example.com"}));
    // The word is the local part of the BCC address. It is among the recipients of the envelope
    // just above, and must not be found anywhere in the message itself.
    EXPECT_EQ(message.Data().find("geheim"), std::string::npos);

    const ParsedMessage parsed = ParseMessageFile(message.file);
    // What is streamed behind an EXPECT is evaluated only when it fails, so front() is not called
    // on an empty list. The same form is used in the tests below.
    EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.front();
    EXPECT_EQ(parsed.content_type, "multipart/mixed");
    EXPECT_EQ(parsed.Header("To"), "a@example.com, b@example.com");
    EXPECT_EQ(parsed.Header("Cc"), "c@example.com");
    EXPECT_EQ(parsed.HeaderCount("Bcc"), 0u);
    EXPECT_EQ(parsed.Header("Subject"), "Monatsbericht");
    ASSERT_TRUE(parsed.text.has_value());
    // The mail has CR LF line ends and `german` has LF, so the CRs go before the comparison.
    // Everything else has to be equal, the lone dot included.
    EXPECT_EQ(Unix(*parsed.text), german);
    EXPECT_EQ(parsed.text_charset, "utf-8");
    ASSERT_EQ(parsed.attachments.size(), 3u);
    EXPECT_EQ(parsed.attachments[0].filename, "daten.bin");
    EXPECT_EQ(parsed.attachments[0].data, data);
    EXPECT_EQ(parsed.attachments[1].filename, "leer.bin");
    EXPECT_EQ(parsed.attachments[1].data, "");
    // The third attachment was given with its full path; only the last part of it may appear in
    // the mail.
    EXPECT_EQ(parsed.attachments[2].filename, "bild.png");
    EXPECT_EQ(parsed.attachments[2].data, picture);
  }
}

// A message text longer than a pipe holds at once, in ASCII (so that it
// goes as it is), with the lines the text rules must keep: empty ones,
// dots, "=" signs, CR LF and LF.
std::string PipedText() {
  // 3000 lines of at least 68 bytes make more than 200,000 bytes, while a pipe on Linux holds
  // 65,536 by default. A program that took the first piece it read for the whole text would be
  // found out.
  std::string text = "Erste Zeile\r\n\r\n.\n..x\na=b\r\n";
  for (int i = 0; i < 3000; ++i) text += "Zeile " + std::to_string(i) + std::string(60, 'x') + "\n";
  return text + "letzte Zeile\n";
}

// The text as it goes: every line end CR LF.
std::string Crlf(const std::string& text) {
  // Drops each CR and puts one before each LF, so "a\r\nb\n" becomes "a\r\nb\r\n" and no end is
  // doubled. A CR on its own would vanish, which the texts used here do not contain.
  std::string crlf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') crlf += '\r';
    crlf += text[i];
  }
  return crlf;
}

TEST(SendMail, TheTextFromAPipeArrivesWhole) {
  const std::string text = PipedText();
  struct PipeCase {
    const char* name;
    std::string body;   // the /BODY value
    std::string input;  // standard input
  };
  // All three cases expect the same text to arrive. In the second the input has three bytes more,
  // the mark in front, and they must be gone from the message.
  const PipeCase cases[] = {
      {"/BODY=- reads standard input", "-", text},
      {"a byte order mark is not sent", "-", "\xEF\xBB\xBF" + text},
      {"/dev/stdin opens as a file", "/dev/stdin", text},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    const ProgramResult result =
        RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                    "/REPLYTO=me@example.com", "/BODY=" + c.body, "/USERID=client.example.com"},
              TESSIVA_PROGRAM, {}, c.input);
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(JobLines(result), HappyDialogue(server.Commands()));
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string sent = SplitMessage(server.Messages()[0].text, "client.example.com").second;
    // Written as EXPECT_TRUE with its own message on purpose: EXPECT_EQ would print both texts,
    // several hundred thousand characters. The two sizes and the beginning are enough to see
    // whether something is lacking or altered.
    EXPECT_TRUE(sent == Crlf(text)) << sent.size() << " bytes arrived, " << Crlf(text).size() << " sent; from "
                                    << sent.substr(0, 200);
  }
}

TEST(SendMail, AStandardInputThatCannotBeReadEndsTheRunUnsent) {
  ProgramRun run;
  run.args = {"/HOST=127.0.0.1:1", "/TO=a@example.com", "/REPLYTO=me@example.com", "/BODY=-"};
  // A closed input is not an empty one: reading it fails. The program must not take that for an
  // empty text and send a message without a body.
  run.close_stdin = true;
  const ProgramResult result = RunProgram(run);
  // This failure gives the general status 1 and its message on standard error, unlike the checks,
  // which have statuses of their own.
  EXPECT_EQ(result.exit_code, 1) << result.Summary();
  EXPECT_NE(result.err.find("Cannot read file '-'"), std::string::npos) << result.Summary();
}

TEST(SendMail, AFifoIsReadToItsEndAsABodyAndAsAScript) {
  ::signal(SIGPIPE, SIG_IGN);  // a writer left behind by a failure must not end the test
  const std::string text = PipedText();
  // The same text arrives once as the body file and once as part of a script. A FIFO has no size
  // to ask for and cannot be read a second time, so in both roles it has to be read once, to its
  // end.
  for (const bool as_script : {false, true}) {
    SCOPED_TRACE(as_script ? "script" : "body");
    const TempDir dir;
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    const std::filesystem::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    // As a script the text is opened by BODYBEGIN and not closed: it then reaches to the end of
    // the file, which leaves the expected message the same as in the other round.
    const std::string content =
        as_script ? "HOST=" + host + "\nTO=a@example.com\nREPLYTO=me@example.com\nBODYBEGIN\n" + text : text;
    // Opening a FIFO for writing blocks until someone opens it for reading, so this cannot happen
    // in the thread that starts the program. The thread uses `fifo` and `content` of this round by
    // reference and has to be joined before they go.
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t done = 0; done < content.size();) {
        // A write may take fewer bytes than offered, so it goes on from where it stopped. An error
        // ends the loop, for instance when the reader is gone.
        const ssize_t count = ::write(fd, content.data() + done, content.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
      ::close(fd);
    });
    const Lines args = as_script ? Lines{fifo.string(), "/USERID=client.example.com"}
                                 : Lines{"/HOST=" + host, "/TO=a@example.com", "/REPLYTO=me@example.com",
                                         "/BODY=" + fifo.string(), "/USERID=client.example.com"};
    const ProgramResult result = RunIn(dir, args);
    // Should it never have opened the FIFO, the writer is let go.
    ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    // No ASSERT may stand between the start of the thread and this line: leaving the function with
    // the thread still joinable would end the whole test program.
    writer.join();
    ASSERT_TRUE(server.WaitForSessionEnd()) << result.Summary();
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    ASSERT_EQ(server.Messages().size(), 1u);
    const std::string sent = SplitMessage(server.Messages()[0].text, "client.example.com").second;
    EXPECT_TRUE(sent == Crlf(text)) << sent.size() << " bytes arrived, " << Crlf(text).size() << " sent; from "
                                    << sent.substr(0, 200);
  }
}

TEST(SendMail, MistakesInTheArgumentsAndScriptLinesAreToldAndChangeNothingSent) {
  // The login's half that was read is refused before any connection.
  const TempDir dir;
  dir.WriteFile("job.txt", "\xEF\xBB\xBFHOST=127.0.0.1:1\nTO=a@example.com; b@example.com\nREPLYTO=me@example.com\n"
                           "SUBJECT = ignoriert\nBODYBEGIN\nHallo\n");
  dir.WriteFile("login.txt", "LOGIN=ich\nPASSWORD=geheim\n");
  // Each argument has its own mistake: a second script without /SCRIPT, a long option in the style
  // of other programs, and a password written into the option's name. As login.txt is not read,
  // its LOGIN is unknown, while the mistyped option does supply a password: half a login, which is
  // an error.
  const ProgramResult result =
      RunIn(dir, {"job.txt", "login.txt", "--to=x@example.com", "/PASSWORDgeheim=2", "/USERID=client.example.com"});
  EXPECT_EQ(result.exit_code, 64) << result.Summary();
  // The word stands in login.txt and in the name of the mistyped option. The notice therefore
  // shows "/PASSWORD..." and not the argument as it was typed.
  EXPECT_EQ(result.out.find("geheim"), std::string::npos) << result.out;
  const Lines lines = JobLines(result);
  const Lines expected = {
      "> Hinweis: Zeile 4 in job.txt wird ignoriert (Leerzeichen um =)",
      "> Hinweis: Argument login.txt wird ignoriert",
      "> Hinweis: Argument --to wird ignoriert",
      "> Hinweis: /PASSWORD... gelesen als /PASSWORD",
      "> Hinweis: Ein Passwort auf der Kommandozeile (/PASSWORD) können andere Benutzer dieses Rechners in der "
      "Prozessliste sehen; sicherer sind der Schlüssel PASSWORD in einer Skriptdatei oder die Umgebungsvariable "
      "TESSIVA_PASSWORD",
      "> Fehler: Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)",
  };
  // The complete list in order: first the script's line, then the arguments as they were given,
  // then the warning about the password, and at the end the error that stops the run.
  EXPECT_EQ(lines, expected);
}

TEST(SendMail, AListWrittenWithCommasIsRefusedWithHowToWriteIt) {
  const TempDir dir;
  // Only ";" parts addresses, so the whole value counts as one address and is invalid. The error
  // quotes it and says in brackets how to write a list; the run ends with 64 before any
  // connection.
  const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:1", "/TO=a@example.com, b@example.com",
                                           "/REPLYTO=me@example.com"});
  EXPECT_EQ(result.exit_code, 64) << result.Summary();
  EXPECT_EQ(JobLines(result),
            (Lines{"> Fehler: Ungültige Empfängeradresse a@example.com, b@example.com (mehrere Adressen mit ; "
                   "trennen)"}));
}

TEST(SendMailRealServer, TheTextFromAPipeReadsBackAsWritten) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  const std::string german = "Grüße aus Köln!\n\nDie Übersicht für März folgt.\n.\n-- \nJürgen\n";
  const TempDir dir;
  RealSmtpServer server;
  dir.WriteFile("a.bin", RandomBytes(3000, 7));
  // Several untidy spots at once that have to be tolerated: a blank after the ";" in /TO, blanks
  // around the attachment's name and a ";" with nothing behind it, and a byte order mark before
  // the text. One attachment has to come out of it, not two.
  const ProgramResult result =
      RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com; b@example.com",
                  "/REPLYTO=absender@example.com", "/BODY=-", "/ATT= a.bin ;"},
            TESSIVA_PROGRAM, {}, "\xEF\xBB\xBF" + german);
  ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_EQ(message.recipients, (Lines{"a@example.com", "b@example.com"}));
  const ParsedMessage parsed = ParseMessageFile(message.file);
  EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.front();
  EXPECT_EQ(parsed.Header("To"), "a@example.com, b@example.com");
  ASSERT_TRUE(parsed.text.has_value());
  EXPECT_EQ(Unix(*parsed.text), german);
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].filename, "a.bin");
  // Made anew from the same size and seed as the file above, so it is equal to what was written.
  EXPECT_EQ(parsed.attachments[0].data, RandomBytes(3000, 7));
}

// What a user writes that looks like an encoded word arrives as written:
// a reader must not show "Boss" for "=?utf-8?B?Qm9zcw==?=", in a name as
// in the subject.
TEST(SendMailRealServer, NamesWrittenAsEncodedWordsReadAsWritten) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  const TempDir dir;
  RealSmtpServer server;
  // The first "=" ends the option's name and the second already belongs to the value, which is how
  // a value that begins with "=" is given. The names cover the bare form, one inside quotes, one
  // behind plain words and one next to a real umlaut.
  const ProgramResult result =
      RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/SENDER=s@example.com",
                  "/REPLYTO==?utf-8?B?Qm9zcw==?= <boss@example.com>",
                  "/TO=Der =?utf-8?Q?Chef?= <a@example.com>;\"=?iso-8859-1?Q?Chef?=\" <b@example.com>",
                  "/CC=Jürgen =?utf-8?B?Qm9zcw==?= <c@example.com>", "/SUBJECT==?utf-8?B?Qm9zcw==?="});
  ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const MailReaderView read = ReadAsMailReader(server.Messages().at(0).Data());
  EXPECT_TRUE(read.defects.empty()) << read.defects.front();
  EXPECT_EQ(read.addresses, (std::vector<Lines>{{"0", "Reply-To", "=?utf-8?B?Qm9zcw==?=", "boss@example.com"},
                                                {"0", "From", "=?utf-8?B?Qm9zcw==?=", "boss@example.com"},
                                                {"0", "To", "Der =?utf-8?Q?Chef?=", "a@example.com"},
                                                {"0", "To", "=?iso-8859-1?Q?Chef?=", "b@example.com"},
                                                {"0", "Cc", "Jürgen =?utf-8?B?Qm9zcw==?=", "c@example.com"},
                                                {"0", "Sender", "=?utf-8?B?Qm9zcw==?=", "boss@example.com"}}));
  EXPECT_EQ(read.headers.at("0 Subject"), "=?utf-8?B?Qm9zcw==?=");
}

TEST(SendMailRealServer, StatesTheSizeThatTheServerStores) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  const TempDir dir;
  RealSmtpServer server;
  // Two lines begin with a dot. They are longer by one byte each on the way, but the server takes
  // that dot away again, and the stated size has to be the one without it.
  dir.WriteFile("text.txt", "Grüße\n..\n.\nEnde\n");
  dir.WriteFile("a.bin", RandomBytes(30'000, 4));
  dir.WriteFile("b.bin", RandomBytes(45, 5));
  const ProgramResult result =
      RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/TO=a@example.com",
                  "/REPLYTO=absender@example.com", "/BODY=text.txt", "/ATT=a.bin;b.bin"});
  ASSERT_EQ(result.exit_code, 0) << result.Summary() << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  // The size of the file in which the server keeps the message is the measure. The program stated
  // its number before sending a single byte of the text, so it has to have worked it out exactly.
  const std::uintmax_t stored = std::filesystem::file_size(server.Messages().at(0).file);
  const Lines lines = JobLines(result);
  // aiosmtpd offers SIZE and 8BITMIME, and no PIPELINING.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "> MAIL FROM:<absender@example.com> SIZE=" + std::to_string(stored) + " BODY=8BITMIME"),
            1)
      << result.out;
  // The offer has to be there, or the BODY=8BITMIME expected above would have no ground.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "> 250-8BITMIME"), lines.end()) << result.out;
}

// The names in a folder, sorted.
Lines NamesIn(const std::filesystem::path& dir) {
  // Gives every entry, hidden ones too, but does not go into subfolders. The order of
  // directory_iterator is unspecified, hence the sorting; it goes by bytes, so "Übersicht.pdf"
  // comes after all ASCII names.
  Lines names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SendMail, SaveAsWritesTheMessageAndContactsNoServer) {
  const TempDir dir;
  // Running and named in the script, so that a needless connection would be noticed.
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  dir.WriteFile("Übersicht.pdf", "%PDF");
  // The script asks for everything that saving must leave undone: a server, a dial-up entry, and
  // another file name. The text has a lone dot, which in a file has to stay single.
  dir.WriteFile("mail.txt", "HOST=127.0.0.1:" + std::to_string(server.Port()) +
                                "\nRASPROFILE=Büro\nREPLYTO=Jürgen Müller <j@example.com>\nTO=a@example.com\n"
                                "SUBJECT=Prüfbericht März\nATT=Übersicht.pdf\nSAVEAS=alt.eml\n"
                                "BODYBEGIN\nGrüße\n.\nBODYEND\n");
  // The option replaces the script's file; no server or dial is needed,
  // so a server that cannot be reached is not looked at either.
  const ProgramResult result =
      RunIn(dir, {"mail.txt", "/SAVEAS=nachricht.eml", "/HOST=mail:70000"}, TESSIVA_PROGRAM, StandInNmcli(dir, 0));
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  EXPECT_EQ(JobLines(result), (Lines{"> Nachricht in nachricht.eml gespeichert"}));
  // The log is created by the first call of nmcli, so its absence shows that nothing was dialled,
  // not even looked up.
  EXPECT_FALSE(std::filesystem::exists(dir / "nmcli.log"));
  server.Stop();
  EXPECT_TRUE(server.Sessions().empty());
  // The list also proves what is not there: no alt.eml from the script's SAVEAS, and no temporary
  // file left beside the result.
  EXPECT_EQ(NamesIn(dir.Path()), (Lines{"bin", "mail.txt", "nachricht.eml", "Übersicht.pdf"}));

  const std::string saved = ReadFileBytes(dir / "nachricht.eml");
  // Counts whether there are as many CRs as LFs. "a\r\nb\r\n" has 6 bytes, 4 without its CRs, and
  // 2 LFs: 4 + 2 = 6. An LF without its CR would make the left side larger.
  EXPECT_EQ(Unix(saved).size() + std::count(saved.begin(), saved.end(), '\n'), saved.size()) << "a line without CR";
  EXPECT_TRUE(saved.ends_with("--\r\n")) << saved;  // the closing boundary, and no "." after it
  const ParsedMessage parsed = ParseMessage(saved);
  EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.front();
  // The subject is read through the mail reader, which undoes the encoding of the umlauts.
  EXPECT_EQ(ReadAsMailReader(saved).headers["0 Subject"], "Prüfbericht März");
  ASSERT_TRUE(parsed.text.has_value());
  EXPECT_EQ(*parsed.text, "Grüße\r\n.\r\n");  // un-stuffed
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].content_type, "application/pdf");
  EXPECT_EQ(parsed.attachments[0].data, "%PDF");
}

TEST(SendMail, SaveAsThatCannotWriteGives73AndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string target;
    std::string reason;
  };
  // One target cannot be created because its folder is absent, the other because a folder has its
  // name. The reasons are the system's own wording and are expected at the end of the line.
  const Case cases[] = {
      {"a folder that does not exist", "fehlt/nachricht.eml", "No such file or directory"},
      {"a folder in the file's place", "ordner", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    std::filesystem::create_directory(dir / "ordner");
    const ProgramResult result =
        RunIn(dir, {"/TO=a@example.com", "/REPLYTO=me@example.com", "/SAVEAS=" + c.target});
    EXPECT_EQ(result.exit_code, 73) << result.Summary();
    // The line has to name the target as the user gave it, not the name of a temporary file.
    EXPECT_EQ(JobLines(result), (Lines{"> Fehler: Die Nachricht kann nicht gespeichert werden: Cannot create file '" +
                                       c.target + "': " + c.reason}));
    // The folder from the setup is the only entry, so nothing half-written remains, and the next
    // line makes sure that nothing was put inside it.
    EXPECT_EQ(NamesIn(dir.Path()), Lines{"ordner"});
    EXPECT_EQ(NamesIn(dir / "ordner"), Lines{});
  }
}

TEST(SendMail, SaveAsStillChecksEverythingButTheServer) {
  const TempDir dir;
  // No /HOST is given and no line complains about it, which is the one difference from a run that
  // sends. Sender, recipient and attachment are still checked, and the first failure gives 64.
  const ProgramResult result = RunIn(dir, {"/SAVEAS=nachricht.eml", "/ATT=fehlt.bin"});
  EXPECT_EQ(result.exit_code, 64) << result.Summary();
  EXPECT_EQ(JobLines(result), (Lines{"> Fehler: Absenderadresse fehlt", "> Fehler: Empfängeradresse fehlt",
                                     "> Fehler: Anhang fehlt.bin nicht gefunden"}));
  EXPECT_EQ(NamesIn(dir.Path()), Lines{});
}

// The message with what differs from one run to the next made equal: the
// date, the Message-ID and the boundary's minute.
std::string WithoutTheRunsOwn(std::string message) {
  // Each pattern needs the line end in front, so it finds a header line and not the word somewhere
  // in a line, and the replacement writes both line ends back. That matters for the next pass: two
  // neighbouring lines share the CR LF between them.
  message = std::regex_replace(message, std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: (date)\r\n");
  message = std::regex_replace(message, std::regex("\r\nMessage-ID: <[^>]*>\r\n"), "\r\nMessage-ID: (id)\r\n");
  return std::regex_replace(message, std::regex("= Multipart Boundary [0-9]{10}"), "(boundary)");
}

TEST(SendMailRealServer, SaveAsWritesWhatTheServerStores) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  const TempDir dir;
  RealSmtpServer server;
  // Sixty recipients with German names, folded into many lines.
  std::string to;
  for (int i = 1; i <= 60; ++i) {
    const std::string n = std::to_string(i);
    to += (i == 1 ? "Empfänger " : ";Empfänger ") + n + " <e" + n + "@example.com>";
  }
  dir.WriteFile("Prüfbericht März.pdf", RandomBytes(20'000, 3));
  // A line longer than 998 octets goes quoted-printable to any server.
  dir.WriteFile("text.txt", "Grüße aus Köln,\n.\n" + std::string(5000, 'x') + "\nJürgen\n");
  // Both runs share these options, so the only difference between them is /SAVEAS. The server is
  // named in both, though the saving run does not use it.
  const Lines args = {"/HOST=127.0.0.1:" + std::to_string(server.Port()), "/REPLYTO=Jürgen Müller <j@example.com>",
                      "/TO=" + to, "/SUBJECT=Prüfbericht März – 1.234,56 €", "/BODY=text.txt",
                      "/ATT=Prüfbericht März.pdf", "/USERID=tessiva.test"};
  Lines save = args;
  save.push_back("/SAVEAS=nachricht.eml");
  // Saving comes first, sending second. Only one message is expected at the server, and it is the
  // one of the second run.
  const ProgramResult saved = RunIn(dir, save);
  ASSERT_EQ(saved.exit_code, 0) << saved.Summary();
  const ProgramResult sent = RunIn(dir, args);
  ASSERT_EQ(sent.exit_code, 0) << sent.Summary() << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_EQ(message.recipients.size(), 60u);

  const std::string file = ReadFileBytes(dir / "nachricht.eml");
  // After the run's own parts are made equal, the rest has to agree byte for byte: folding,
  // encodings and boundaries. Only the first 3000 characters of each are printed on a failure.
  EXPECT_TRUE(WithoutTheRunsOwn(file) == WithoutTheRunsOwn(message.Data()))
      << "saved:\n" << file.substr(0, 3000) << "\nstored:\n" << message.Data().substr(0, 3000);
  const ParsedMessage parsed = ParseMessage(file);
  EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.front();
  EXPECT_EQ(parsed.attachments.at(0).data, RandomBytes(20'000, 3));
}

TEST(SendMailRealServer, ARefusedRecipientKeepsTheMessageFromEveryone) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  // The refused address once before and once after an accepted one. In the second order the server
  // has already said yes to b when the refusal comes, and still nothing may be sent.
  for (const char* to : {"refused@example.com;b@example.com", "b@example.com;refused@example.com"}) {
    SCOPED_TRACE(to);
    const TempDir dir;
    RealSmtpServer server;
    const ProgramResult result = RunIn(dir, {"/HOST=127.0.0.1:" + std::to_string(server.Port()),
                                             std::string("/TO=") + to, "/REPLYTO=absender@example.com"});
    EXPECT_EQ(result.exit_code, 69) << result.Summary() << server.Log();
    const Lines lines = JobLines(result);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "> Fehler: Empfänger <refused@example.com> abgelehnt: 550 5.1.1 <refused@example.com>: "
                         "Recipient address rejected"),
              1)
        << result.out;
    // Without DATA no text has left the program, so the accepted recipient gets nothing either.
    // The session is then closed properly, as the last two lines show.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "> DATA"), 0) << result.out;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "> QUIT");
    EXPECT_TRUE(lines.back().starts_with("> 221 ")) << lines.back();
    // The session has ended: a message sent would be there by now.
    EXPECT_TRUE(server.Messages().empty());
  }
}

TEST(Program, LinuxHelpAndVersionSwitches) {
  const TempDir dir;
  // The switch stands behind another option, so it has to be found anywhere on the line, and then
  // the help is all that happens: no complaint about the absent server or sender.
  for (const char* arg : {"--help", "-h"}) {
    const ProgramResult result = RunIn(dir, {"/TO=a@example.com", arg});
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    const Lines lines = JobLines(result);
    // The number of lines in the help text. Whoever adds or removes a line there has to change it
    // here.
    ASSERT_EQ(lines.size(), 23u) << arg;
    EXPECT_EQ(lines.front(), "Optionen:");
  }
  const ProgramResult version = RunIn(dir, {"--version"});
  EXPECT_EQ(version.exit_code, 0) << version.Summary();
  // The version stands in the banner, which JobLines() has checked and cut off, so nothing is
  // left.
  EXPECT_EQ(JobLines(version), Lines{});
}

}  // namespace
}  // namespace tessiva::test
