#include "frontend/help_screens.h"

#include <array>

#include "frontend/console.h"

namespace tessiva::frontend {

namespace {

// TESSIVA_VERSION: the project's version, from the build.
constexpr std::string_view kBanner =
    "Tessiva " TESSIVA_VERSION " - E-Mail von der Kommandozeile, (c) 2026 das Tessiva-Team";

constexpr std::array<std::string_view, 20> kGeneral = {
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
    "",
    "  /SCRIPT    Skriptdatei, die die Optionen und die Nachricht enthält",
    "             (Einstellungen der Skriptdatei werden durch zusätzliche",
    "             Kommandozeilenparameter überschrieben bzw. ergänzt.)",
    "             Alternativ kann auch nur TESSIVA [Skriptdatei] benutzt werden.",
    "",
    "  /?         Diese Anzeige",
    "  /RAS       Hilfe für DFÜ-Netzwerk-Optionen",
    "  /SECURITY  Hilfe für Verschlüsselung und Anmeldung",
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

constexpr std::array<std::string_view, 8> kSecurity = {
    "Optionen für Verschlüsselung und Anmeldung:",
    "  /TLS          AUTO, STARTTLS, SMTPS oder OFF  (Vorgabe: AUTO)",
    "  /CAFILE       Datei mit weiteren vertrauenswürdigen CA-Zertifikaten (PEM)",
    "  /TLSNOVERIFY  Zertifikat des Servers nicht prüfen (unsicher)",
    "  /LOGIN        Benutzername zur Anmeldung beim SMTP-Server",
    "  /PASSWORD     Passwort zur Anmeldung beim SMTP-Server",
    "  /AUTH         Anmeldeverfahren  (Vorgabe: das beste angebotene)",
    "",
};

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

}  // namespace

std::string_view Banner() { return kBanner; }
std::span<const std::string_view> GeneralHelpScreen() { return kGeneral; }
std::span<const std::string_view> DialUpHelpScreen() { return kDialUp; }
std::span<const std::string_view> SecurityHelpScreen() { return kSecurity; }
std::span<const std::string_view> ExamplesScreen() { return kExamples; }

void WriteScreen(std::span<const std::string_view> screen) {
  for (std::string_view line : screen) WriteConsoleLine(line);
}

}  // namespace tessiva::frontend
