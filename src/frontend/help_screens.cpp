#include "frontend/help_screens.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "frontend/console.h"
#include "frontend/settings.h"

namespace tessiva::frontend {

namespace {

// TESSIVA_VERSION: the project's version, from the build.
constexpr std::string_view kBanner =
    "Tessiva " TESSIVA_VERSION " - E-Mail von der Kommandozeile, (c) 2026 das Tessiva-Team";

// The general screen's fixed lines, in three runs: the message options,
// the script and the first switches, the last switch. The lines of the
// options and switches that it shows besides follow the first two runs.
constexpr std::string_view kGeneralOptions[] = {
    "Optionen:",
    "  /HOST      SMTP-Servername oder IP-Adresse  (Vorgabe: localhost)",
    "  /SENDER    Name des Absenders",
    "  /REPLYTO   E-Mail-Adresse des Absenders  (Vorgabe: absender@example.com)",
    "  /SUBJECT   Betreff  (Vorgabe: No Subject)",
    "  /TO        Empfänger (getrennt durch \";\")",
    "  /CC        CC Empfänger (getrennt durch \";\")",
    "  /BCC       BCC Empfänger (getrennt durch \";\")",
    "  /BODY      Name der Datei, die den Text der Nachricht enthält",
    "  /ATT       Dateinamen der Anhänge (getrennt durch \";\")",
};

constexpr std::string_view kGeneralScriptAndSwitches[] = {
    "",
    "  /SCRIPT    Skriptdatei, die die Optionen und die Nachricht enthält",
    "             (Einstellungen der Skriptdatei werden durch zusätzliche",
    "             Kommandozeilenparameter überschrieben bzw. ergänzt.)",
    "             Alternativ kann auch nur TESSIVA [Skriptdatei] benutzt werden.",
    "",
    "  /?         Diese Anzeige",
    "  /RAS       Hilfe für DFÜ-Netzwerk-Optionen",
};

// The examples close the list.
constexpr std::string_view kGeneralLast[] = {
    "  /EXAMPLES  Beispiele",
};

constexpr std::array<std::string_view, 6> kDialUp = {
    "Optionen für DFÜ-Netzwerk:",
    "  /RASPROFILE   Name des DFÜ-Netzwerk-Profiles",
    "  /RASUSERNAME  Benutzername zur Anmeldung beim Provider",
    "  /RASPASSWORD  Passwort zur Anmeldung beim Provider",
    "  /RASHANGUP    Nach dem Versand die Verbindung trennen",
    "",
};

// The security screen's lines are its rows'.
constexpr std::string_view kSecurityTitle = "Optionen für Verschlüsselung und Anmeldung:";

constexpr std::array<std::string_view, 22> kExamples = {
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

// A screen made of fixed lines and lines made from rows, built once.
class BuiltScreen {
 public:
  void Add(std::span<const std::string_view> lines) {
    for (const std::string_view line : lines) Add(line);
  }
  void Add(std::string_view line) { texts_.emplace_back(line); }

  // The lines of the rows on `screen` that are not fixed, in the table's
  // order, those of the kind asked for (switches, or not).
  void AddRows(HelpScreenId screen, bool switches) {
    for (const OptionRow& row : OptionTable()) {
      if (row.help.screen == screen && !row.help.fixed && (row.kind == OptionKind::kSwitch) == switches) {
        texts_.push_back(HelpScreenLine(row));
      }
    }
  }

  std::span<const std::string_view> Lines() {
    views_.assign(texts_.begin(), texts_.end());
    return views_;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
};

}  // namespace

std::string HelpScreenLine(const OptionRow& row) {
  // The description's column: 14 on the general screen, else 17.
  const std::size_t column = row.help.screen == HelpScreenId::kGeneral ? 14 : 17;
  std::string line = "  " + std::string(row.option);
  line.resize(std::max(line.size() + 1, column - 1), ' ');
  return line + std::string(row.help.text);
}

std::string_view Banner() { return kBanner; }

std::span<const std::string_view> GeneralHelpScreen() {
  static const std::span<const std::string_view> lines = [] {
    static BuiltScreen screen;
    screen.Add(kGeneralOptions);
    screen.AddRows(HelpScreenId::kGeneral, false);
    screen.Add(kGeneralScriptAndSwitches);
    screen.AddRows(HelpScreenId::kGeneral, true);
    screen.Add(kGeneralLast);
    return screen.Lines();
  }();
  return lines;
}

std::span<const std::string_view> DialUpHelpScreen() { return kDialUp; }

std::span<const std::string_view> SecurityHelpScreen() {
  static const std::span<const std::string_view> lines = [] {
    static BuiltScreen screen;
    screen.Add(kSecurityTitle);
    screen.AddRows(HelpScreenId::kSecurity, false);
    screen.Add("");
    return screen.Lines();
  }();
  return lines;
}

std::span<const std::string_view> ExamplesScreen() { return kExamples; }

void WriteScreen(std::span<const std::string_view> screen) {
  for (std::string_view line : screen) WriteConsoleLine(line);
}

}  // namespace tessiva::frontend
