/*
 * Runs the whole program inside the test process with a given command line and compares what it
 * prints, byte for byte, with screens spelled out here. The expected text goes from arrays of
 * lines through Lines into one constant per screen, with the banner in front. The actual text
 * comes from RunIn, which replaces the process's current command line, catches standard output and
 * calls RunProgram; RunWith adds the demand for status 0. The last test turns to the option table
 * instead and checks that its help lines stand on the screens. A change to a help text therefore
 * has to be made here as well as in the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/help_screens.h"
#include "frontend/options.h"
#include "frontend/program.h"
#include "frontend/settings.h"
#include "support/output_capture.h"

namespace tessiva::frontend {
namespace {

// Golden screens, one line per entry, written out here independently of the
// program's tables. Every line ends with CR LF on the wire.
const char* const kBannerLines[] = {
    "",
    "Tessiva " TESSIVA_VERSION " - E-Mail von der Kommandozeile, (c) 2026 das Tessiva-Team",
    "",
};

// Umlauts are written as their UTF-8 bytes. A literal is split where the next letter is a hex
// digit, as in "\x9F" "er", since the escape would otherwise take in the e. Unlike the dial-up and
// security screens, this one has no empty line at its end.
const char* const kGeneral[] = {
    "Optionen:",
    "  /HOST      SMTP-Servername oder IP-Adresse  (Vorgabe: localhost)",
    "  /SENDER    Name des Absenders",
    "  /REPLYTO   E-Mail-Adresse des Absenders  (Vorgabe: absender@example.com)",
    "  /SUBJECT   Betreff  (Vorgabe: No Subject)",
    "  /TO        Empf\xC3\xA4nger (getrennt durch \";\")",
    "  /CC        CC Empf\xC3\xA4nger (getrennt durch \";\")",
    "  /BCC       BCC Empf\xC3\xA4nger (getrennt durch \";\")",
    "  /BODY      Name der Datei, die den Text der Nachricht enth\xC3\xA4lt",
    "  /ATT       Dateinamen der Anh\xC3\xA4nge (getrennt durch \";\")",
    "  /SAVEAS    Nachricht in eine Datei schreiben statt senden",
    "  /QUIET     Nichts ausgeben, au\xC3\x9F" "er wenn die Nachricht nicht versandt wurde",
    "  /LOG       Protokolldatei, an die jeder Lauf angeh\xC3\xA4ngt wird",
    "",
    "  /SCRIPT    Skriptdatei, die die Optionen und die Nachricht enth\xC3\xA4lt",
    "             (Einstellungen der Skriptdatei werden durch zus\xC3\xA4tzliche",
    "             Kommandozeilenparameter \xC3\xBC" "berschrieben bzw. erg\xC3\xA4nzt.)",
    "             Alternativ kann auch nur TESSIVA [Skriptdatei] benutzt werden.",
    "",
    "  /?         Diese Anzeige",
    "  /RAS       Hilfe f\xC3\xBCr DF\xC3\x9C-Netzwerk-Optionen",
    "  /SECURITY  Hilfe f\xC3\xBCr Verschl\xC3\xBCsselung und Anmeldung",
    "  /EXAMPLES  Beispiele",
};

const char* const kDialUp[] = {
    "Optionen f\xC3\xBCr DF\xC3\x9C-Netzwerk:",
    "  /RASPROFILE   Name des DF\xC3\x9C-Netzwerk-Profiles",
    "  /RASUSERNAME  Benutzername zur Anmeldung beim Provider",
    "  /RASPASSWORD  Passwort zur Anmeldung beim Provider",
    "  /RASHANGUP    Nach dem Versand die Verbindung trennen",
    "",
};

// The closing empty entry is part of the screen: it becomes a bare CR LF after the /PROXY line,
// and the comparison fails without it.
const char* const kSecurity[] = {
    "Optionen f\xC3\xBCr Verschl\xC3\xBCsselung und Anmeldung:",
    "  /TLS          AUTO, STARTTLS, SMTPS oder OFF  (Vorgabe: AUTO)",
    "  /CAFILE       Datei mit weiteren vertrauensw\xC3\xBCrdigen CA-Zertifikaten (PEM)",
    "  /TLSNOVERIFY  Zertifikat des Servers nicht pr\xC3\xBC" "fen (unsicher)",
    "  /CERT         Client-Zertifikat (PEM-Datei), falls der Server eines verlangt",
    "  /KEY          Schl\xC3\xBCssel des Client-Zertifikats (PEM-Datei)",
    "  /KEYPASSWORD  Passphrase eines verschl\xC3\xBCsselten Schl\xC3\xBCssels",
    "  /TLSPIN       Festgelegte Schl\xC3\xBCssel des Servers: sha256//BASE64[;sha256//...]",
    "  /LOGIN        Benutzername zur Anmeldung beim SMTP-Server",
    "  /PASSWORD     Passwort zur Anmeldung beim SMTP-Server",
    "  /AUTH         Anmeldeverfahren  (Vorgabe: das beste angebotene)",
    "  /TIMEOUT      Sekunden ohne Fortschritt bis zum Abbruch  (Vorgabe: 15)",
    "  /BIND         Lokale Adresse, von der aus verbunden wird",
    "  /PROXY        Proxy: socks5://[Name:Passwort@]Host:Port oder http://...",
    "",
};

// These lines are plain ASCII; the doubled backslashes and the escaped quotes print as single
// characters. No empty line follows BODYEND.
const char* const kExamples[] = {
    "Beispiel:",
    "  TESSIVA /HOST=192.0.2.25 /REPLYTO=ich@example.com",
    "           /SUBJECT=\"Hi there!\" /TO=du@example.org;sie@example.org",
    "           /BODY=c:\\body.txt /ATT=c:\\att1.bin;c:\\att2.bin",
    "           /SCRIPT=c:\\mail\\default.txt",
    "",
    "  TESSIVA c:\\mail\\send.txt",
    "",
    "Beispiel einer Skriptdatei:",
    "  HOST=mail.example.com",
    "  REPLYTO=ich@example.com",
    "  SUBJECT=\"This is an EMail\"",
    "  TO=du@example.org;sie@example.org",
    "  ATT=c:\\att1.bin;c:\\att2.bin",
    "  BODYBEGIN",
    "  Here comes the body of the message. You can",
    "  add as many lines as you want...",
    "",
    "  See you in cyberspace!",
    "",
    "  Bye",
    "  BODYEND",
};

// The array's length is deduced from the argument, so entries can be added without a count to keep
// in step. An empty entry yields just CR LF; the banner's three entries thus give an empty line,
// the title and another empty line.
template <std::size_t N>
std::string Lines(const char* const (&lines)[N]) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

struct Outcome {
  std::string out;
  int status;
};

// The command line is set first because RunProgram takes no arguments and reads the current one.
// It stays set after the return, so a test must not rely on the one that was there before. The
// capture begins before the run, and its text is taken before it goes out of scope.
Outcome RunIn(std::vector<std::string> args) {
  CommandLine::SetCurrent(CommandLine("/opt/tessiva/tessiva", std::move(args)));
  test::OutputCapture capture(1);
  const int status = RunProgram();
  return {capture.Take(), status};
}

// A wrong status is recorded without ending the test, so the caller still compares the text and a
// failure shows both.
std::string RunWith(std::vector<std::string> args) {
  const Outcome o = RunIn(std::move(args));
  EXPECT_EQ(o.status, 0);
  return o.out;
}

// Built once at start-up, after the constant arrays they read. They need to outlive the tests'
// case tables, which hold pointers to them.
const std::string kGeneralScreen = Lines(kBannerLines) + Lines(kGeneral);
const std::string kDialUpScreen = Lines(kBannerLines) + Lines(kDialUp);
const std::string kSecurityScreen = Lines(kBannerLines) + Lines(kSecurity);
const std::string kExamplesScreen = Lines(kBannerLines) + Lines(kExamples);
const std::string kBannerOnly = Lines(kBannerLines);

// A run without arguments shows the same screen as /?.
TEST(HelpScreens, EachScreenByteForByte) {
  EXPECT_EQ(RunWith({}), kGeneralScreen);
  EXPECT_EQ(RunWith({"/?"}), kGeneralScreen);
  EXPECT_EQ(RunWith({"/RAS"}), kDialUpScreen);
  EXPECT_EQ(RunWith({"/SECURITY"}), kSecurityScreen);
  EXPECT_EQ(RunWith({"/EXAMPLES"}), kExamplesScreen);
}

TEST(HelpScreens, SwitchPrecedenceAndNearMisses) {
  struct Case {
    std::vector<std::string> args;
    const std::string* expected;
  };
  // The order of the arguments does not decide: /? wins over the others, /RAS over /SECURITY and
  // /EXAMPLES, and /SECURITY over /EXAMPLES. Upper and lower case count the same, and an ordinary
  // option such as /TO=x does not keep a switch from showing its screen.
  const Case cases[] = {
      {{"/EXAMPLES", "/?"}, &kGeneralScreen},
      {{"/ras", "/?"}, &kGeneralScreen},
      {{"/Examples", "/RAS"}, &kDialUpScreen},
      {{"/TO=x", "/ras"}, &kDialUpScreen},
      {{"/Security", "/RAS"}, &kDialUpScreen},
      {{"/EXAMPLES", "/security"}, &kSecurityScreen},
      {{"/examples"}, &kExamplesScreen},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(RunWith(c.args), *c.expected);
  }
  // Near misses select no screen: the run goes on to the send job, which
  // finds no recipient. (As the first argument, where a path may begin with
  // "/", a near miss that no option's name begins is a script's name.)
  struct NearMiss {
    const char* arg;
    const char* told;  // the name it is told by when no option takes it either
  };
  // The note names the argument only up to the first character that cannot belong to a name:
  // "/RAS:1" and "/RAS=1" are told as "/RAS", "/?x" as "/". "/RASPROFILE=x" begins with a switch's
  // name too but is a real option, so it gets no note.
  const NearMiss near_misses[] = {
      {"/RAS:1", "/RAS"},       {"/RAS=1", "/RAS"}, {"/RASPROFILE=x", nullptr}, {"/EXAMPLESX", "/EXAMPLESX"},
      {"/?x", "/"},             {"/SECURITY=1", "/SECURITY"},
  };
  for (const NearMiss& n : near_misses) {
    SCOPED_TRACE(n.arg);
    // /REPLYTO goes first so that the near miss is the second argument and cannot be taken for a
    // script's path. No /TO is given, which is what brings the run to its expected error.
    const Outcome o = RunIn({"/REPLYTO=r@example.com", n.arg});
    const std::string note =
        n.told == nullptr ? "" : "> Hinweis: Unbekannte Option " + std::string(n.told) + " wird ignoriert\r\n";
    // The whole output is compared, so a help screen or a second note would fail the test. For
    // "/RAS=1" it is the banner, the note about /RAS and the missing recipient, in that order.
    EXPECT_EQ(o.out, kBannerOnly + note + "> Fehler: Empf\xC3\xA4ngeradresse fehlt\r\n");
    EXPECT_EQ(o.status, 64);
  }
}

// Each row's help line stands on its screen, the fixed ones too, and a
// switch's row shows the screen it names.
TEST(HelpScreens, EveryRowsLineStandsOnItsScreen) {
  const auto screen_of = [](HelpScreenId id) -> std::span<const std::string_view> {
    switch (id) {
      case HelpScreenId::kGeneral: return GeneralHelpScreen();
      case HelpScreenId::kDialUp: return DialUpHelpScreen();
      case HelpScreenId::kSecurity: return SecurityHelpScreen();
      case HelpScreenId::kNone: break;
    }
    // Reached for kNone, which has no screen. The loop below skips such rows before it asks, so an
    // empty span is not searched for them.
    return {};
  };
  for (const OptionRow& row : OptionTable()) {
    SCOPED_TRACE(std::string(row.option));
    if (row.help.screen == HelpScreenId::kNone) continue;
    const std::span<const std::string_view> screen = screen_of(row.help.screen);
    // A count of exactly 1 catches a line that is missing and also one that stands on the screen
    // twice. Whole lines are compared, so a difference in the padding counts as missing.
    EXPECT_EQ(std::count(screen.begin(), screen.end(), HelpScreenLine(row)), 1);
  }
  // The forms with dashes: two of them lead to the general screen, and --version stops after the
  // banner.
  EXPECT_EQ(RunWith({"--help"}), kGeneralScreen);
  EXPECT_EQ(RunWith({"-H"}), kGeneralScreen);
  EXPECT_EQ(RunWith({"--version"}), kBannerOnly);
}

}  // namespace
}  // namespace tessiva::frontend
