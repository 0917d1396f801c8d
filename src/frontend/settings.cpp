#include "frontend/settings.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "frontend/help_screens.h"
#include "frontend/script_file.h"
#include "oauth/provider.h"
#include "platform/async_socket.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/input_stream.h"
#include "platform/key_pins.h"
#include "platform/local_address.h"
#include "platform/port_text.h"
#include "platform/socket_errors.h"
#include "platform/transport.h"
#include "smtp/address_list.h"
#include "smtp/envelope_address.h"
#include "smtp/header_field.h"
#include "smtp/mime_parameters.h"
#include "smtp/sasl.h"
#include "smtp/trim.h"

namespace tessiva::frontend {

namespace {

bool HasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

using smtp::IsBlank;

// A value as a problem's text shows it: a huge one cut short, with its
// length.
std::string Shown(std::string_view value) {
  constexpr std::size_t kShownLength = 60;
  if (value.size() <= kShownLength + 20) return std::string(value);
  std::size_t cut = kShownLength;
  // Not inside a UTF-8 sequence. (In code page 1252 such a byte is a
  // letter of its own, and the cut merely comes a little earlier.)
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(value.size()) + " Zeichen)";
}

// An address list for a header: the items joined by ", ".
std::string JoinAddresses(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

// Blanks and tabs, the ones a list is typed with ("a@x; b@x"); other
// control bytes stay for the checks to refuse.
bool IsListBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimListBlanks(std::string_view text) {
  while (!text.empty() && IsListBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsListBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The items of a ";" list, each without the blanks around it. An item of
// blanks alone stays as it is, for the check to refuse: it is no name.
void AppendListItems(const std::string& value, std::vector<std::string>& list) {
  std::vector<std::string> items;
  SplitToList(value, ';', items);
  for (std::string& item : items) {
    if (const std::string_view trimmed = TrimListBlanks(item); !trimmed.empty()) item = std::string(trimmed);
    list.push_back(std::move(item));
  }
}

// The items join the envelope; the header, if the kind has one, shows this
// value's items alone.
void AddRecipients(Settings& settings, const std::string& value, std::string* header) {
  std::vector<std::string> items;
  AppendListItems(value, items);
  settings.recipients.insert(settings.recipients.end(), items.begin(), items.end());
  if (header != nullptr) *header = JoinAddresses(items);
}

// The /TLS values, in any case, blanks around them ignored.
constexpr std::pair<std::string_view, TlsMode> kTlsModes[] = {
    {"AUTO", TlsMode::kAuto},
    {"STARTTLS", TlsMode::kStartTls},
    {"SMTPS", TlsMode::kSmtps},
    {"OFF", TlsMode::kOff},
};

std::optional<TlsMode> TlsModeValue(std::string_view value) {
  const std::string name = UpperAscii(smtp::Trim(value));
  for (const auto& [mode_name, mode] : kTlsModes) {
    if (name == mode_name) return mode;
  }
  return std::nullopt;
}

// A whole number within [low, high], digits alone: what /RETRY and
// /RETRYWAIT take.
std::optional<int> NumberWithin(std::string_view value, int low, int high) {
  if (value.empty() || value.size() > 4) return std::nullopt;
  int number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

constexpr ValueRule kRetryValues{[](std::string_view v) { return NumberWithin(v, 0, 100).has_value(); },
                                 "0 bis 100"};
constexpr ValueRule kRetryWaitValues{[](std::string_view v) { return NumberWithin(v, 1, 3600).has_value(); },
                                     "1 bis 3600"};

constexpr ValueRule kTlsModeValues{[](std::string_view v) { return TlsModeValue(v).has_value(); },
                                   "AUTO, STARTTLS, SMTPS und OFF"};

// Seconds as digits alone, 1 to 3600, blanks around them ignored.
std::optional<int> TimeoutValue(std::string_view value) {
  const std::string_view digits = smtp::Trim(value);
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int seconds = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds < 1 || seconds > 3600) return std::nullopt;
  return seconds;
}

constexpr ValueRule kTimeoutValues{[](std::string_view v) { return TimeoutValue(v).has_value(); },
                                   "ganze Sekunden von 1 bis 3600"};

constexpr ValueRule kPinValues{[](std::string_view v) { return platform::ParseKeyPins(v).has_value(); },
                               "sha256//BASE64, mehrere getrennt durch \";\""};

constexpr ValueRule kAddressValues{
    [](std::string_view v) { return platform::IsAddressText(std::string(smtp::Trim(v))); },
    "IPv4- und IPv6-Adressen"};

constexpr ValueRule kProxyValues{
    [](std::string_view v) { return platform::ParseProxyAddress(smtp::Trim(v)).has_value(); },
    "socks5://[Name:Passwort@]Host:Port und http://[Name:Passwort@]Host:Port"};
// The secret that no command line may carry.
constexpr std::string_view kScriptOnlyKey = "OAUTHCLIENTSECRET";
// The command that gives the password: a command line that may start it
// could be made to run anything, so scripts and the ".INI" file only.
constexpr std::string_view kPasswordCommandKey = "PASSWORDCMD";

constexpr ValueRule kOAuthProviderValues{
    [](std::string_view v) { return oauth::ParseOAuthProvider(smtp::Trim(v)).has_value(); },
    "MICROSOFT, GOOGLE und CUSTOM"};

using Row = OptionRow;
using enum HelpScreenId;

// Options are read, and switches tested, in this order.
constexpr Row kRows[] = {
    {.key = "USERID", .option = "/USERID", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { s.user_id = v; },
     .doc = "the name given in `EHLO` (or `HELO`) (default: this machine's host name)"},
    {.key = "REPLYTO", .option = "/REPLYTO", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { s.reply_to = v; },
     .help = {kGeneral, true, "E-Mail-Adresse des Absenders  (Vorgabe: absender@example.com)"},
     .doc = "the sender's address: `From:`, `Reply-To:`, `Sender:`, and the envelope sender unless `/SENDER` is "
            "given"},
    {.key = "SENDER", .option = "/SENDER", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { s.sender = v; },
     .help = {kGeneral, true, "Name des Absenders"},
     .doc = "envelope sender; `Name <addr>` is sent as `<addr>`; without `/REPLYTO` also `From:` and `Sender:`"},
    {.key = "SUBJECT", .option = "/SUBJECT", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { s.subject = v; },
     .help = {kGeneral, true, "Betreff  (Vorgabe: No Subject)"},
     .doc = "subject"},
    {.key = "TO", .option = "/TO", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { AddRecipients(s, v, &s.to_header); },
     .help = {kGeneral, true, "Empfänger (getrennt durch \";\")"},
     .doc = "recipients, `;`-separated, addresses in ASCII (see below), in the `To:` header"},
    {.key = "CC", .option = "/CC", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { AddRecipients(s, v, &s.cc_header); },
     .help = {kGeneral, true, "CC Empfänger (getrennt durch \";\")"},
     .doc = "copy recipients, `;`-separated, addresses in ASCII, in the `Cc:` header"},
    {.key = "BCC", .option = "/BCC", .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { AddRecipients(s, v, nullptr); },
     .help = {kGeneral, true, "BCC Empfänger (getrennt durch \";\")"},
     .doc = "blind copy recipients, `;`-separated, addresses in ASCII: the envelope only, never a header"},
    // Names with a line break are refused by the attachment check.
    {.key = "ATT", .option = "/ATT",
     .apply = [](Settings& s, const std::string& v) { AppendListItems(v, s.attachments); },
     .help = {kGeneral, true, "Dateinamen der Anhänge (getrennt durch \";\")"},
     .doc = "attachment files, `;`-separated; a file name with a character that turns the text's direction is "
            "refused (below)"},
    {.key = "SAVEAS", .option = "/SAVEAS",
     .apply = [](Settings& s, const std::string& v) { s.save_as = v; },
     .help = {kGeneral, false, "Nachricht in eine Datei schreiben statt senden"},
     .doc = "write the message to this file instead of sending it (below)"},
    {.key = "QUIET", .option = "/QUIET", .values = &kYesNoValues,
     .apply = [](Settings& s, const std::string& v) { s.quiet = *YesNoValue(v); },
     .help = {kGeneral, false, "Nichts ausgeben, außer wenn die Nachricht nicht versandt wurde"},
     .doc = "nothing on standard output unless the message was not sent: then the dialogue (its last 256 KiB) and "
            "the error lines follow at the end; given alone or as `YES`, `JA`, `1` or `TRUE`; `NO`, `NEIN`, `0` or "
            "`FALSE` turn it off (see *Unattended runs*)"},
    {.key = "LOG", .option = "/LOG",
     .apply = [](Settings& s, const std::string& v) { s.log_file = v; },
     .help = {kGeneral, false, "Protokolldatei, an die jeder Lauf angehängt wird"},
     .doc = "a log file each run's dialogue is appended to, line by line with its time (see *Unattended runs*)"},
    {.key = "HOST", .option = "/HOST", .stage = Stage::kConnection, .on_the_wire = true,
     .apply = [](Settings& s, const std::string& v) { s.host = v; },
     .help = {kGeneral, true, "SMTP-Servername oder IP-Adresse  (Vorgabe: localhost)"},
     .doc = "SMTP server, name or address, optionally with a port (see below); several separated by `;`, tried in "
            "order; default `localhost`"},
    {.key = "RASPROFILE", .option = "/RASPROFILE", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.ras_profile = v; },
     .help = {kDialUp, true, "Name des DFÜ-Netzwerk-Profiles"},
     .doc = "the dial-up entry dialled before sending (see *Dial-up*)"},
    {.key = "RASUSERNAME", .option = "/RASUSERNAME", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.ras_user_name = v; },
     .help = {kDialUp, true, "Benutzername zur Anmeldung beim Provider"},
     .doc = "the user name for the dial-up entry"},
    {.key = "RASPASSWORD", .option = "/RASPASSWORD", .secrecy = Secrecy::kSecret, .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.ras_password = v; },
     .help = {kDialUp, true, "Passwort zur Anmeldung beim Provider"},
     .doc = "the password for the dial-up entry, a secret: prefer the key `RASPASSWORD`, since other local users can "
            "read a command line"},
    // Anything but NO means yes, as it always has: a script that says
    // RASHANGUP=no hangs up.
    {.key = "RASHANGUP", .option = "/RASHANGUP", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.ras_hang_up = v != "NO"; },
     .help = {kDialUp, true, "Nach dem Versand die Verbindung trennen"},
     .doc = "`/RASHANGUP=NO`, in capitals, leaves the dial-up connection up after sending; any other value hangs up"},
    {.key = "TLS", .option = "/TLS", .stage = Stage::kConnection, .values = &kTlsModeValues,
     .apply = [](Settings& s, const std::string& v) { s.tls_mode = *TlsModeValue(v); },
     .help = {kSecurity, false, "AUTO, STARTTLS, SMTPS oder OFF  (Vorgabe: AUTO)"},
     .doc = "encryption: `AUTO` (default), `STARTTLS`, `SMTPS` or `OFF`, in any case (see Encryption below)"},
    {.key = "CAFILE", .option = "/CAFILE", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.ca_file = v; },
     .help = {kSecurity, false, "Datei mit weiteren vertrauenswürdigen CA-Zertifikaten (PEM)"},
     .doc = "a PEM file of CA certificates trusted besides the system's"},
    {.key = "TLSNOVERIFY", .option = "/TLSNOVERIFY", .stage = Stage::kConnection, .values = &kYesNoValues,
     .apply = [](Settings& s, const std::string& v) { s.tls_no_verify = *YesNoValue(v); },
     .help = {kSecurity, false, "Zertifikat des Servers nicht prüfen (unsicher)"},
     .doc = "the server's certificate is not checked (unsafe): given alone or as `YES`, `JA`, `1` or `TRUE`, in any "
            "case; `NO`, `NEIN`, `0` or `FALSE` leave the check on; any other value is refused (64)"},
    {.key = "CERT", .option = "/CERT", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.client_certificate = v; },
     .help = {kSecurity, false, "Client-Zertifikat (PEM-Datei), falls der Server eines verlangt"},
     .doc = "a client certificate (PEM file, with its chain) sent when the server asks for one; a file that is no "
            "certificate, or a key that does not match it, is refused before connecting (64)"},
    {.key = "KEY", .option = "/KEY", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.client_key = v; },
     .help = {kSecurity, false, "Schlüssel des Client-Zertifikats (PEM-Datei)"},
     .doc = "the client certificate's key (PEM file; default: the certificate's own file)"},
    {.key = "KEYPASSWORD", .option = "/KEYPASSWORD", .secrecy = Secrecy::kSecret, .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.key_password = platform::SecretString(v); },
     .help = {kSecurity, false, "Passphrase eines verschlüsselten Schlüssels"},
     .doc = "the pass phrase of an encrypted key, a secret: prefer the key `KEYPASSWORD`, since other local users "
            "can read a command line"},
    {.key = "TLSPIN", .option = "/TLSPIN", .stage = Stage::kConnection, .values = &kPinValues,
     .apply = [](Settings& s, const std::string& v) { s.tls_pins = *platform::ParseKeyPins(v); },
     .help = {kSecurity, false, "Festgelegte Schlüssel des Servers: sha256//BASE64[;sha256//...]"},
     .doc = "pinned keys, `sha256//BASE64[;sha256//...]`: the SHA-256 of a certificate's SubjectPublicKeyInfo; "
            "with pins, trust comes from them (a private CA or a self-signed certificate passes when a certificate "
            "the server sent has a pinned key, its name and dates still checked; any other is refused, 69); it "
            "requires TLS; a malformed pin, or one with `/TLSNOVERIFY`, is refused (64) (see Encryption)"},
    // The login goes to the server in base64 only: a line break in it
    // cannot end a command.
    {.key = "LOGIN", .option = "/LOGIN", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.login = v; },
     .help = {kSecurity, false, "Benutzername zur Anmeldung beim SMTP-Server"},
     .doc = "the user name for the login at the server (see *Logging in*)"},
    {.key = "PASSWORD", .option = "/PASSWORD", .secrecy = Secrecy::kSecret, .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.password = platform::SecretString(v); },
     .variable = kPasswordVariable,
     .help = {kSecurity, false, "Passwort zur Anmeldung beim SMTP-Server"},
     .doc = "the password (or token) for the login, a secret: prefer the key `PASSWORD` or `TESSIVA_PASSWORD`, "
            "since other local users can read a command line"},
    // Known as an option only to be refused, its value unseen, rather than
    // read as /PASSWORD's.
    {.key = "PASSWORDCMD", .option = "/PASSWORDCMD", .secrecy = Secrecy::kSecret, .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.password_command = v; },
     .doc = "a shell command (`/bin/sh -c`; on Windows `cmd /c`) whose first line of output is the password, in a "
            "script or the \".INI\" file only (refused on the command line, 64); it may run 30 s; a command that "
            "fails, prints nothing or runs longer stops the run (64) and no login is tried"},
    {.key = "CREDENTIAL", .option = "/CREDENTIAL", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.credential = std::string(smtp::Trim(v)); },
     .doc = "Windows: the target of a generic credential of the Credential Manager (`cmdkey /generic:target "
            "/user:name /pass`) that gives the user name (unless `/LOGIN` is given) and the password; refused "
            "elsewhere (64)"},
    {.key = "AUTH", .option = "/AUTH", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.auth_mechanism = v; },
     .help = {kSecurity, false, "Anmeldeverfahren  (Vorgabe: das beste angebotene)"},
     .doc = "the login mechanism (default: the strongest the server offers)"},
    {.key = "TIMEOUT", .option = "/TIMEOUT", .stage = Stage::kConnection, .values = &kTimeoutValues,
     .apply = [](Settings& s, const std::string& v) { s.timeout_seconds = *TimeoutValue(v); },
     .help = {kSecurity, false, "Sekunden ohne Fortschritt bis zum Abbruch  (Vorgabe: 15)"},
     .doc = "seconds without progress after which the run gives up, the connection attempt included: 1 to 3600 "
            "(default 15); any other value is refused (64); the limits on one reply stay"},
    {.key = "BIND", .option = "/BIND", .stage = Stage::kConnection, .values = &kAddressValues,
     .apply = [](Settings& s, const std::string& v) { s.bind_address = std::string(smtp::Trim(v)); },
     .help = {kSecurity, false, "Lokale Adresse, von der aus verbunden wird"},
     .doc = "the local address (IPv4 or IPv6) connections are made from; only the server's addresses of its "
            "family are tried; an address that is not this machine's is refused (64)"},
    // The password in it is a secret: the row's value is never shown.
    {.key = "PROXY", .option = "/PROXY", .secrecy = Secrecy::kSecret, .stage = Stage::kConnection,
     .values = &kProxyValues,
     .apply = [](Settings& s, const std::string& v) { s.proxy = platform::ParseProxyAddress(smtp::Trim(v)); },
     .help = {kSecurity, false, "Proxy: socks5://[Name:Passwort@]Host:Port oder http://..."},
     .doc = "the proxy connections go through: `socks5://[user:password@]host:port` (`socks5h://` the same; the "
            "proxy resolves the server's name) or `http://[user:password@]host:port` (HTTP `CONNECT`); a login in "
            "it is a secret: prefer the key `PROXY`; any other value is refused (64)"},
    {.key = "OAUTH", .option = "/OAUTH", .stage = Stage::kConnection, .values = &kOAuthProviderValues,
     .apply = [](Settings& s, const std::string& v) { s.oauth_provider = std::string(smtp::Trim(v)); },
     .doc = "a login with OAuth tokens instead of a password: `MICROSOFT`, `GOOGLE` or `CUSTOM`, in any case, with "
            "`/LOGIN` (see *OAuth* below)"},
    {.key = "OAUTHCLIENTID", .option = "/OAUTHCLIENTID", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_client_id = v; },
     .doc = "the OAuth application's client ID"},
    // The secret is kept out of command lines altogether: scripts and the
    // ".INI" file only. The option is known so that it is refused, its
    // value unseen, rather than read as /OAUTH's.
    {.key = "OAUTHCLIENTSECRET", .option = "/OAUTHCLIENTSECRET", .secrecy = Secrecy::kSecret,
     .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_client_secret = platform::SecretString(v); },
     .doc = "refused: the OAuth client secret goes in the key `OAUTHCLIENTSECRET` of a script or the \".INI\" file "
            "only (64)"},
    {.key = "OAUTHTENANT", .option = "/OAUTHTENANT", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_tenant = v; },
     .doc = "Microsoft's tenant (default `common`; `consumers` for Outlook.com)"},
    {.key = "OAUTHSCOPE", .option = "/OAUTHSCOPE", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_scope = v; },
     .doc = "the OAuth scope, in place of the provider's"},
    {.key = "OAUTHTOKENURL", .option = "/OAUTHTOKENURL", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_token_url = v; },
     .doc = "the token endpoint (https), in place of the provider's"},
    {.key = "OAUTHDEVICEURL", .option = "/OAUTHDEVICEURL", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_device_url = v; },
     .doc = "the device authorization endpoint (https), in place of the provider's"},
    {.key = "OAUTHAUTHURL", .option = "/OAUTHAUTHURL", .stage = Stage::kConnection,
     .apply = [](Settings& s, const std::string& v) { s.oauth_auth_url = v; },
     .doc = "the authorization endpoint for the browser login (https), in place of the provider's"},
    // A message option: known before the envelope is checked, which it
    // leaves out.
    {.key = "OAUTHSETUP", .option = "/OAUTHSETUP", .values = &kYesNoValues,
     .apply = [](Settings& s, const std::string& v) { s.oauth_setup = *YesNoValue(v); },
     .doc = "the first OAuth login, once: shows where to sign in, waits, saves the tokens and sends nothing"},
    {.key = "RETRY", .option = "/RETRY", .stage = Stage::kConnection, .values = &kRetryValues,
     .apply = [](Settings& s, const std::string& v) { s.retries = *NumberWithin(v, 0, 100); },
     .doc = "how often a send that failed for the time being (exit status 75) is tried again, 0 to 100 (default: 0); "
            "never once the message's final `.` went out unanswered"},
    {.key = "RETRYWAIT", .option = "/RETRYWAIT", .stage = Stage::kConnection, .values = &kRetryWaitValues,
     .apply = [](Settings& s, const std::string& v) { s.retry_wait = *NumberWithin(v, 1, 3600); },
     .doc = "seconds before the first new try, 1 to 3600 (default: 30); each further wait is twice as long, up to "
            "10 minutes"},
    {.option = "/BODY", .kind = OptionKind::kBody,
     .help = {kGeneral, true, "Name der Datei, die den Text der Nachricht enthält"},
     .doc = "a file holding the message text; `-`: standard input"},
    {.option = "/SCRIPT", .kind = OptionKind::kScript,
     .help = {kGeneral, true, "Skriptdatei, die die Optionen und die Nachricht enthält"},
     .doc = "a script file (below)"},
    // --help and -h are the general screen's names where options begin so.
    {.option = "/?", .kind = OptionKind::kSwitch, .shows = GeneralHelpScreen,
     .help = {kGeneral, true, "Diese Anzeige"},
     .doc = "the general help screen (also with no argument)"},
    {.option = "--help", .kind = OptionKind::kSwitch, .shows = GeneralHelpScreen,
     .doc = "the general help screen"},
    {.option = "-h", .kind = OptionKind::kSwitch, .shows = GeneralHelpScreen,
     .doc = "the general help screen"},
    {.option = "--version", .kind = OptionKind::kSwitch, .doc = "the banner alone"},
    {.option = "/RAS", .kind = OptionKind::kSwitch, .shows = DialUpHelpScreen,
     .help = {kGeneral, true, "Hilfe für DFÜ-Netzwerk-Optionen"},
     .doc = "the dial-up options' screen"},
    {.option = "/SECURITY", .kind = OptionKind::kSwitch, .shows = SecurityHelpScreen,
     .help = {kGeneral, false, "Hilfe für Verschlüsselung und Anmeldung"},
     .doc = "the encryption and login options' screen"},
    {.option = "/EXAMPLES", .kind = OptionKind::kSwitch, .shows = ExamplesScreen,
     .help = {kGeneral, true, "Beispiele"},
     .doc = "the examples screen"},
};

bool IsSecret(const Row& row) { return row.secrecy == Secrecy::kSecret; }

void Wipe(std::string& text) {
  platform::WipeSecret(text.data(), text.size());
  text.clear();
}

// The mechanisms the client has, for the line that refuses another.
std::string KnownMechanisms() {
  std::string names;
  for (const smtp::SaslMechanismId id : {smtp::SaslMechanismId::kScramSha256, smtp::SaslMechanismId::kPlain,
                                         smtp::SaslMechanismId::kLogin, smtp::SaslMechanismId::kCramMd5,
                                         smtp::SaslMechanismId::kXoauth2, smtp::SaslMechanismId::kOauthbearer}) {
    if (!names.empty()) names += ", ";
    names += smtp::SaslMechanismName(id);
  }
  return names;
}

const Row& RowOfKind(OptionKind kind) {
  for (const Row& row : kRows) {
    if (row.kind == kind) return row;
  }
  throw std::logic_error("no such row");
}

bool IsHelpSwitch(std::string_view arg) {
  const std::string upper = UpperAscii(arg);
  for (const Row& row : kRows) {
    if (row.kind == OptionKind::kSwitch && upper == UpperAscii(row.option)) return true;
  }
  return false;
}

// Whether FindOption takes the argument for one of the options, by the
// name it begins with (so /TOM is /TO's, and the second /TO too).
bool BeginsWithAnOptionName(std::string_view arg) {
  const std::string upper = UpperAscii(arg);
  for (const Row& row : kRows) {
    if (row.kind != OptionKind::kSwitch && !row.option.empty() && upper.starts_with(row.option)) return true;
  }
  return false;
}

const Row* RowForKey(std::string_view key) {
  for (const Row& row : kRows) {
    if (!row.key.empty() && row.key == key) return &row;
  }
  return nullptr;
}

// The argument FindOption takes the option's value from, but none of those
// that begin with a longer option's name: /TLSNOVERIFY is not /TLS's.
// nullptr when there is none.
const std::string* FindRowArgument(const CommandLine& options, const Row& row) {
  for (std::size_t i = 1; i <= options.Count(); ++i) {
    const std::string upper = UpperAscii(options.Arg(i));
    const bool longer = std::any_of(std::begin(kRows), std::end(kRows), [&](const Row& other) {
      return other.kind != OptionKind::kSwitch && other.option.size() > row.option.size() &&
             other.option.starts_with(row.option) && upper.starts_with(other.option);
    });
    if (!longer && upper.starts_with(row.option)) return &options.Arg(i);
  }
  return nullptr;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An argument whose option name runs on into letters and then an "=" was
// most likely meant for a longer name (/ATTACH=f, /HOSTNAME=h): it is
// read as the option it begins with, and told. A secret's value is not
// shown, nor any of the letters typed after the name, which may be its
// beginning (/PASSWORDgeheim=...).
std::optional<std::string> RunOnNameNotice(const Row& row, const std::string& arg, const std::string& value) {
  const std::string_view rest = std::string_view(arg).substr(row.option.size());
  if (rest.empty() || !IsAsciiLetter(rest.front()) || rest.find('=') == std::string_view::npos) return std::nullopt;
  if (IsSecret(row)) return std::string(row.option) + "... gelesen als " + std::string(row.option);
  // A value with a line break is refused, or its line would break here.
  if (HasLineBreak(value)) return std::nullopt;
  return Shown(arg) + " gelesen als " + std::string(row.option) + " mit Wert " + Shown(value);
}

// An argument that names no option, as a notice shows it: up to its first
// "=" or ":", so that no value is shown.
std::string ShownArgument(std::string_view arg) { return Shown(arg.substr(0, arg.find_first_of("=:"))); }

// Whether a script line would have set a key but for blanks around its
// "=" or in front of the key (SUBJECT = Hello, " BODYBEGIN").
bool SetsAKeyButForBlanks(const std::string& line, const KeyValue& split) {
  const std::string_view key = TrimListBlanks(split.key);
  if (key.size() == split.key.size() || key.empty()) return false;
  if (key == "BODYBEGIN") return true;
  return line.find('=') != std::string::npos && RowForKey(key) != nullptr;
}

const Row& RowForKeyOrDie(std::string_view key) {
  if (const Row* row = RowForKey(key)) return *row;
  throw std::logic_error("no such key");
}

// A secret given on the command line works, but the process list shows it
// to every user of the machine.
std::string VisibleSecretNotice(const Row& row) {
  std::string text = "Ein Passwort auf der Kommandozeile (" + std::string(row.option) +
                     ") können andere Benutzer dieses Rechners in der Prozessliste sehen; sicherer ";
  text += row.variable.empty() ? "ist" : "sind";
  text += " der Schlüssel " + std::string(row.key) + " in einer Skriptdatei";
  if (!row.variable.empty()) text += " oder die Umgebungsvariable " + std::string(row.variable);
  return text;
}

struct ServerAddress {
  std::string host;
  std::string port = "smtp";
  bool valid = false;
};

// "name", "name:port", "[IPv6 address]" or "[IPv6 address]:port"; an
// address with several colons and no brackets is an IPv6 address alone.
ServerAddress SplitServerAddress(const std::string& value) {
  ServerAddress address;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string::npos) return address;
    address.host = value.substr(1, close - 1);
    const std::string_view rest = std::string_view(value).substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return address;
      address.port = std::string(rest.substr(1));
    }
  } else if (const std::size_t colon = value.find(':');
             colon != std::string::npos && value.find(':', colon + 1) == std::string::npos) {
    address.host = value.substr(0, colon);
    address.port = value.substr(colon + 1);
  } else {
    address.host = value;
  }
  address.valid = !address.host.empty() && platform::ParsePortText(address.port).valid;
  return address;
}

// One gathering, from the first source to the last check.
class Gathering {
 public:
  Gathering(const SettingFiles& files, bool slash_may_begin_a_path, const SettingEnvironment& environment)
      : files_(files), slash_may_begin_a_path_(slash_may_begin_a_path), environment_(environment) {}

  // Raises platform::InOutError for a file that cannot be read.
  void Run(const CommandLine& line) {
    const CommandLine options = ReadScriptFiles(line);
    if (!result_.problems.empty()) return;
    FindUnknownOptions(options);
    ApplyOptions(options, Stage::kMessage);
    ApplyBodyOption(options);
    // Each address stands in for the other where it is missing.
    Settings& s = result_.settings;
    if (IsBlank(s.sender)) s.sender = s.reply_to;
    s.from = IsBlank(s.reply_to) ? s.sender : s.reply_to;
    CheckEnvelope();
    CheckAttachments();
    ApplyOptions(options, Stage::kConnection);
    CheckHeaderLines();
    // A message saved to a file needs no server.
    if (s.save_as.empty()) CheckServerAddress();
    CheckValues();
    CheckTls();
    CheckNetwork();
    CheckLogin();
  }

  GatheredSettings& Result() { return result_; }

 private:
  void Fail(ExitCode code, std::string text) { result_.problems.push_back({code, std::move(text)}); }

  // Reads the script files and returns the arguments that remain options:
  // all of them, less a first argument that named a script (a path such as
  // /scripts/mail.txt is no /SCRIPT option).
  CommandLine ReadScriptFiles(const CommandLine& line) {
    const std::string ini_name = IniFileName(line.Arg(0));
    if (std::optional<std::string> ini = files_.Text(ini_name)) {
      ReadScript(*ini, ini_name);
      Wipe(*ini);
    }

    CommandLine options = line;
    if (line.Count() >= 1) {
      const std::string& first = line.Arg(1);
      if (NamesAScript(first)) {
        std::vector<std::string> rest;
        for (std::size_t i = 2; i <= line.Count(); ++i) rest.push_back(line.Arg(i));
        options = CommandLine(line.Arg(0), std::move(rest));
        ReadScriptFile(first);
      }
    }
    // Both are read: each missing file gets its own line, and a file named
    // both ways is read twice.
    if (std::string name; FindOption(options, RowOfKind(OptionKind::kScript).option, name)) ReadScriptFile(name);
    return options;
  }

  bool NamesAScript(const std::string& first) const {
    if (!first.starts_with('/')) return true;
    if (!slash_may_begin_a_path_) return false;
    // An existing file is a script even where its path begins like an
    // option (/attic/mail.txt); any other path is one unless it is an
    // option, so that a mistyped path is told rather than ignored.
    return files_.Access(first) != FileAccess::kMissing || (!IsHelpSwitch(first) && !BeginsWithAnOptionName(first));
  }

  // Only the first argument may name a script: a further one that names
  // no option (a second file, --to=x@y) would be dropped unseen.
  void FindUnknownOptions(const CommandLine& options) {
    for (std::size_t i = 1; i <= options.Count(); ++i) {
      const std::string& arg = options.Arg(i);
      if (IsHelpSwitch(arg)) continue;
      if (!arg.starts_with('/')) {
        result_.notices.push_back("Argument " + ShownArgument(arg) + " wird ignoriert");
      } else if (!BeginsWithAnOptionName(arg)) {
        result_.unknown_options.push_back(ShownOptionName(arg));
      }
    }
  }

  void ReadScriptFile(const std::string& name) {
    if (std::optional<std::string> text = files_.Text(name)) {
      ReadScript(*text, name);
      // It may have held the password.
      Wipe(*text);
    } else {
      Fail(kExitNoInput, "Skriptdatei " + name + " nicht gefunden");
    }
  }

  void ReadScript(std::string_view text, const std::string& name) {
    // The message text runs from a BODYBEGIN line to the next BODYEND
    // line; the end of the file ends it too, so the next file starts with
    // settings.
    enum class Place { kSettings, kMessageText };
    Place place = Place::kSettings;
    std::vector<std::string>& body = result_.settings.body;
    std::size_t number = 0;
    for (std::string& line : SplitTextLines(WithoutByteOrderMark(text))) {
      ++number;
      KeyValue split = SplitKeyValue(line);
      if (place == Place::kMessageText) {
        if (split.key == "BODYEND") {
          place = Place::kSettings;
        } else {
          body.push_back(std::move(line));
        }
      } else if (split.key == "BODYBEGIN") {
        body.clear();
        place = Place::kMessageText;
      } else if (const Row* row = RowForKey(split.key)) {
        Apply(*row, split.value);
        if (IsSecret(*row)) {
          Wipe(split.value);
          Wipe(line);
        }
      } else if (SetsAKeyButForBlanks(line, split)) {
        // Ignored, as such a line always was, but no longer unseen.
        result_.notices.push_back("Zeile " + std::to_string(number) + " in " + name +
                                  " wird ignoriert (Leerzeichen um =)");
        if (const Row* meant = RowForKey(TrimListBlanks(split.key)); meant != nullptr && IsSecret(*meant)) {
          Wipe(split.value);
          Wipe(line);
        }
      }
    }
  }

  // A value the row does not take is remembered instead, and refused
  // unless a later source replaces it.
  void Apply(const Row& row, const std::string& value) {
    std::optional<std::string>& refused = refused_[static_cast<std::size_t>(&row - kRows)];
    if (row.values != nullptr && !row.values->accepts(value)) {
      refused = IsSecret(row) ? std::string("****") : value;
      return;
    }
    refused.reset();
    row.apply(result_.settings, value);
    // Given, even empty, it asks for a login (CheckLogin).
    if (&row == &RowForKeyOrDie("PASSWORD")) password_given_ = true;
    if (&row == &RowForKeyOrDie(kPasswordCommandKey)) password_command_given_ = true;
    if (&row == &RowForKeyOrDie("CREDENTIAL")) credential_given_ = true;
  }

  void ApplyOptions(const CommandLine& options, Stage stage) {
    for (const Row& row : kRows) {
      // A key without an option (a secret kept off command lines) is read from scripts alone.
      if (row.kind != OptionKind::kSetting || row.stage != stage || row.option.empty()) continue;
      const std::string* arg = FindRowArgument(options, row);
      if (arg == nullptr) continue;
      std::string value;
      FindOption(CommandLine(options.Arg(0), {*arg}), row.option, value);
      if (row.key == kScriptOnlyKey) {
        Wipe(value);
        Fail(kExitUsage, "Das OAuth-Client-Secret gilt nur als Schlüssel " + std::string(kScriptOnlyKey) +
                             " in einer Skriptdatei, nicht auf der Kommandozeile");
        continue;
      }
      if (row.key == kPasswordCommandKey) {
        Wipe(value);
        Fail(kExitUsage, "Der Passwortbefehl gilt nur als Schlüssel " + std::string(kPasswordCommandKey) +
                             " in einer Skriptdatei, nicht auf der Kommandozeile");
        continue;
      }
      if (row.on_the_wire && HasLineBreak(value)) {
        Fail(kExitUsage, "Die Option " + std::string(row.option) + " enthält einen Zeilenumbruch");
        continue;
      }
      if (std::optional<std::string> notice = RunOnNameNotice(row, *arg, value)) {
        result_.notices.push_back(std::move(*notice));
      }
      Apply(row, value);
      if (IsSecret(row)) {
        // It works, but the process list shows every argument to every
        // user of the machine. A proxy holds a secret only with a login.
        if (&row != &RowForKeyOrDie("PROXY") || value.find('@') != std::string::npos) {
          result_.notices.push_back(VisibleSecretNotice(row));
        }
        Wipe(value);
      }
    }
  }

  // The text of a body file replaces whatever the scripts gave; "-" is
  // standard input (echo text | tessiva ... /BODY=-).
  void ApplyBodyOption(const CommandLine& options) {
    std::string name;
    if (!FindOption(options, RowOfKind(OptionKind::kBody).option, name) || name.empty()) return;
    if (name == kStandardInputName) {
      result_.settings.body = SplitTextLines(WithoutByteOrderMark(files_.StandardInput()));
    } else if (const std::optional<std::string> text = files_.Text(name)) {
      result_.settings.body = SplitTextLines(WithoutByteOrderMark(*text));
    } else {
      Fail(kExitNoInput, "Textdatei " + name + " nicht gefunden");
    }
  }

  // What goes into HELO, MAIL FROM and RCPT TO is one name or address and
  // nothing more: text after it would reach the server as parameters of
  // the user's making.
  void CheckEnvelope() {
    const Settings& s = result_.settings;
    // The OAuth setup sends no message.
    if (s.oauth_setup) return;
    if (!s.user_id.empty() && !smtp::IsValidHeloDomain(s.user_id)) {
      Fail(kExitUsage, "Ungültiger Rechnername " + Shown(s.user_id) + " für HELO");
    }
    if (IsBlank(s.sender)) {
      Fail(kExitUsage, "Absenderadresse fehlt");
    } else {
      CheckAddress(s.sender, "Ungültige Absenderadresse ");
    }
    // The reply address goes into the header only, and is told apart where
    // it is not the sender.
    if (!IsBlank(s.reply_to) && s.reply_to != s.sender && HeaderHoldsInternationalAddress(s.reply_to)) {
      FailInternational(s.reply_to);
    }
    if (s.recipients.empty()) Fail(kExitUsage, "Empfängeradresse fehlt");
    for (const std::string& recipient : s.recipients) {
      // "a@x, b@x" is one item: a list of the kind a mail program takes.
      CheckAddress(recipient, "Ungültige Empfängeradresse ",
                   recipient.find(',') != std::string::npos ? " (mehrere Adressen mit ; trennen)" : "");
    }
  }

  // The envelope takes the address in brackets, a header every address the
  // value holds (before a "<" may stand another: "a@x, <b@x>").
  void CheckAddress(const std::string& value, std::string_view invalid, std::string_view hint = {}) {
    const smtp::EnvelopeAddressFault fault = smtp::ParseEnvelopeAddress(value).fault;
    if (fault == smtp::EnvelopeAddressFault::kInternational ||
        (fault == smtp::EnvelopeAddressFault::kNone && HeaderHoldsInternationalAddress(value))) {
      FailInternational(value);
    } else if (fault != smtp::EnvelopeAddressFault::kNone) {
      Fail(kExitUsage, std::string(invalid) + Shown(value) + std::string(hint));
    }
  }

  // An address list's addresses go into the header as they are; only the
  // names are encoded.
  static bool HeaderHoldsInternationalAddress(std::string_view value) {
    const std::vector<smtp::Mailbox> mailboxes = smtp::ParseAddressList(value);
    return std::any_of(mailboxes.begin(), mailboxes.end(),
                       [](const smtp::Mailbox& mailbox) { return smtp::IsInternationalAddress(mailbox.address); });
  }

  // Until they go with SMTPUTF8, and their domains in ASCII form, they
  // would go raw.
  void FailInternational(const std::string& value) {
    Fail(kExitUsage, "Internationale Adressen werden noch nicht unterstützt: " + Shown(value));
  }

  void CheckAttachments() {
    for (const std::string& name : result_.settings.attachments) {
      // The name goes into the part's header: a line break would end it early.
      if (HasLineBreak(name)) {
        Fail(kExitUsage, "Ein Anhangsname enthält einen Zeilenumbruch");
        continue;
      }
      // The reader shows the name of the file: one that turns the text's
      // direction can pass an "exe" for a "pdf". The line shows the name
      // with it escaped, which the console would obey too.
      if (smtp::HoldsDirectionControl(platform::ExtractFileName(name), kTextCharSet)) {
        Fail(kExitUsage, "Der Anhangsname " + smtp::EscapeDirectionControls(name, kTextCharSet) +
                             " enthält ein Steuerzeichen für die Schreibrichtung");
        continue;
      }
      switch (files_.Access(name)) {
        case FileAccess::kMissing: Fail(kExitNoInput, "Anhang " + name + " nicht gefunden"); break;
        // Found now rather than in the middle of the transfer, which would
        // give up the message after the server had taken its envelope.
        case FileAccess::kUnreadable: Fail(kExitNoInput, "Anhang " + name + " kann nicht gelesen werden"); break;
        case FileAccess::kReadable: break;
      }
    }
  }

  // Each header field as the client builds it: folded, so that only a
  // piece without a blank (a huge address) can make a line too long.
  void CheckHeaderLines() {
    const Settings& s = result_.settings;
    // From and Sender carry the reply address too, under shorter names,
    // or without one the sender.
    const std::pair<std::string_view, const std::string*> headers[] = {
        {IsBlank(s.reply_to) ? "From" : "Reply-To", &s.from},
        {"To", &s.to_header},
        {"Cc", &s.cc_header},
        {"Subject", &s.subject},
    };
    for (const auto& [name, value] : headers) {
      try {
        smtp::EncodeHeaderField(name, *value, kTextCharSet);
      } catch (const smtp::UnfoldableHeaderLine& e) {
        Fail(kExitUsage, "Die Kopfzeile " + std::string(name) + " ist zu lang (" + std::to_string(e.Length()) +
                             " Zeichen ohne Stelle zum Falten, höchstens " + std::to_string(smtp::kLineLengthLimit) +
                             ")");
      } catch (const smtp::SmtpException&) {
        Fail(kExitUsage, "Ungültige Kopfzeile " + std::string(name) + ": " + Shown(*value));
      }
    }
  }

  void CheckServerAddress() {
    Settings& s = result_.settings;
    if (s.host.empty()) {
      Fail(kExitUsage, "Servername fehlt");
      return;
    }
    // Several servers, tried in order: a ";" list.
    std::vector<std::string> items;
    if (s.host.find(';') == std::string::npos) {
      items.push_back(s.host);
    } else {
      AppendListItems(s.host, items);
    }
    if (items.empty()) {
      Fail(kExitUsage, "Servername fehlt");
      return;
    }
    std::vector<ServerAddress> addresses;
    for (const std::string& item : items) {
      ServerAddress address = SplitServerAddress(item);
      if (!address.valid) {
        Fail(kExitUsage, "Ungültige Serverangabe " + item);
        return;
      }
      addresses.push_back(std::move(address));
    }
    s.host = std::move(addresses.front().host);
    s.port = std::move(addresses.front().port);
    for (std::size_t i = 1; i < addresses.size(); ++i) {
      s.further_servers.emplace_back(std::move(addresses[i].host), std::move(addresses[i].port));
    }
  }

  // The values that a later source did not replace.
  void CheckValues() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      if (!refused_[i]) continue;
      Fail(kExitUsage, "Ungültiger Wert " + Shown(*refused_[i]) + " für " + std::string(kRows[i].option) +
                           " (möglich sind " + std::string(kRows[i].values->choices) + ")");
    }
    result_.settings.tls_mode_refused = refused_[static_cast<std::size_t>(&RowForKeyOrDie("TLS") - kRows)];
  }

  // Before anything is sent: a CA file that cannot serve would fail only at
  // the handshake, after the connection was made.
  void CheckTls() {
    CheckClientCertificate();
    if (!result_.settings.tls_pins.empty()) {
      if (result_.settings.tls_no_verify) {
        Fail(kExitUsage, "Festgelegte Schlüssel (/TLSPIN) und /TLSNOVERIFY schließen einander aus");
      } else if (result_.settings.tls_mode == TlsMode::kOff) {
        Fail(kExitUsage, "Festgelegte Schlüssel (/TLSPIN) verlangen TLS, aber /TLS=OFF ist gegeben");
      }
    }
    const Settings& s = result_.settings;
    if (s.ca_file.empty()) return;
    switch (files_.CaFile(s.ca_file)) {
      case CaFileState::kMissing: Fail(kExitNoInput, "CA-Datei " + s.ca_file + " nicht gefunden"); break;
      case CaFileState::kUnreadable: Fail(kExitNoInput, "CA-Datei " + s.ca_file + " kann nicht gelesen werden"); break;
      case CaFileState::kNoCertificate:
        Fail(kExitUsage, "CA-Datei " + s.ca_file + " enthält kein PEM-Zertifikat");
        break;
      case CaFileState::kUsable: break;
    }
  }

  // A certificate that could not serve would fail only at the handshake.
  void CheckClientCertificate() {
    const Settings& s = result_.settings;
    if (s.client_certificate.empty()) {
      if (!s.client_key.empty() || !s.key_password.Empty()) {
        Fail(kExitUsage, "Schlüssel ohne Client-Zertifikat (/CERT)");
      }
      return;
    }
    if (s.client_certificate.rfind("store:", 0) == 0) {
      Fail(kExitUsage, "Zertifikate aus einem Zertifikatspeicher (/CERT=store:...) werden noch nicht unterstützt");
      return;
    }
    platform::TlsSettings tls;
    tls.ClientCertificate = s.client_certificate;
    tls.ClientKey = s.client_key;
    tls.KeyPassword = s.key_password;
    std::string reason;
    if (platform::CheckClientCertificate(tls, &reason) != 0) {
      Fail(kExitUsage, "Client-Zertifikat " + s.client_certificate + " nicht verwendbar: " + reason);
    }
  }

  // An address of another machine would fail every connection attempt.
  void CheckNetwork() {
    const Settings& s = result_.settings;
    if (!s.bind_address.empty() && platform::CheckLocalAddress(s.bind_address) != 0) {
      Fail(kExitUsage, "Die lokale Adresse " + s.bind_address + " gehört nicht zu diesem Rechner (/BIND)");
    }
  }

  // A user name goes with a password; a password or a mechanism without a
  // user name is a login half given.
  void CheckLogin() {
    Settings& s = result_.settings;
    if (!s.oauth_provider.empty() || s.oauth_setup) {
      CheckOAuth();
      return;
    }
    if (!s.auth_mechanism.empty() && !smtp::ParseSaslMechanism(s.auth_mechanism)) {
      Fail(kExitUsage, "Unbekanntes Anmeldeverfahren " + Shown(s.auth_mechanism) + " (bekannt: " + KnownMechanisms() +
                           ")");
    }
    if (credential_given_ && !ReadCredential()) return;
    if (s.login.empty()) {
      if (password_given_ || password_command_given_ || !s.auth_mechanism.empty()) {
        Fail(kExitUsage, "Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)");
      }
      return;
    }
    if (password_command_given_) {
      RunPasswordCommand();
      return;
    }
    if (s.password.Empty()) {
      // Only for a login: a variable set for other runs must not start one.
      if (std::optional<platform::SecretString> variable = environment_.Variable(kPasswordVariable)) {
        s.password = std::move(*variable);
      }
    }
    if (s.password.Empty()) {
      Fail(kExitUsage, "Passwort für die Anmeldung fehlt (/PASSWORD, Schlüssel PASSWORD oder Umgebungsvariable " +
                           std::string(kPasswordVariable) + ")");
    }
  }

  // The stored credential gives the password, and the user name unless
  // one is given; false when it stops the run.
  bool ReadCredential() {
    Settings& s = result_.settings;
    if (password_given_ || password_command_given_) {
      Fail(kExitUsage, "CREDENTIAL schließt PASSWORD und PASSWORDCMD aus");
      return false;
    }
    if (s.credential.empty()) {
      Fail(kExitUsage, "CREDENTIAL ist leer");
      return false;
    }
    platform::StoredCredential stored = environment_.Credential(s.credential);
    switch (stored.outcome) {
      case platform::CredentialOutcome::kFound: break;
      case platform::CredentialOutcome::kUnsupported:
        Fail(kExitUsage, "CREDENTIAL gilt nur unter Windows (Anmeldeinformationsverwaltung)");
        return false;
      case platform::CredentialOutcome::kNotFound:
        Fail(kExitUsage, "CREDENTIAL: keine generische Anmeldeinformation " + Shown(s.credential) + " gefunden");
        return false;
      case platform::CredentialOutcome::kFailed:
        Fail(kExitUsage, "CREDENTIAL: Anmeldeinformation " + Shown(s.credential) + " nicht lesbar (Fehler " +
                             std::to_string(stored.error) + ")");
        return false;
    }
    if (stored.password.Empty()) {
      Fail(kExitUsage, "CREDENTIAL: Anmeldeinformation " + Shown(s.credential) + " ohne Passwort");
      return false;
    }
    if (s.login.empty()) s.login = stored.user;
    s.password = std::move(stored.password);
    // As a given password: a login without a user name is refused.
    password_given_ = true;
    return true;
  }

  // The command's output is the password, and nothing else is: a command
  // that fails stops the run rather than falling back on the variable. Its
  // output is never shown, nor its text, which may hold a path or a name.
  void RunPasswordCommand() {
    Settings& s = result_.settings;
    if (password_given_) {
      Fail(kExitUsage, "PASSWORD und PASSWORDCMD schließen einander aus");
      return;
    }
    if (smtp::Trim(s.password_command).empty()) {
      Fail(kExitUsage, "PASSWORDCMD ist leer");
      return;
    }
    platform::CommandFirstLine got = environment_.PasswordCommand(s.password_command);
    switch (got.outcome) {
      case platform::CommandOutcome::kDone: s.password = std::move(got.first_line); return;
      case platform::CommandOutcome::kFailed:
        Fail(kExitUsage, got.exit_status < 0 ? std::string("PASSWORDCMD wurde abgebrochen (Signal)")
                                             : "PASSWORDCMD ist fehlgeschlagen (Exit-Status " +
                                                   std::to_string(got.exit_status) + ")");
        return;
      case platform::CommandOutcome::kNoOutput: Fail(kExitUsage, "PASSWORDCMD hat kein Passwort ausgegeben"); return;
      case platform::CommandOutcome::kTooLong:
        Fail(kExitUsage, "PASSWORDCMD lief zu lange und wurde beendet");
        return;
      case platform::CommandOutcome::kNotStarted:
        Fail(kExitUsage, "PASSWORDCMD konnte nicht gestartet werden");
        return;
    }
  }

  // The tokens take the password's place: a password given as well is
  // refused rather than silently unused.
  void CheckOAuth() {
    const Settings& s = result_.settings;
    if (s.oauth_provider.empty()) {
      Fail(kExitUsage, "/OAUTHSETUP braucht einen OAuth-Anbieter (/OAUTH oder Schlüssel OAUTH)");
      return;
    }
    if (s.login.empty()) Fail(kExitUsage, "Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)");
    if (s.oauth_client_id.empty()) {
      Fail(kExitUsage, "Client-ID für OAuth fehlt (/OAUTHCLIENTID oder Schlüssel OAUTHCLIENTID)");
    }
    if (password_given_) Fail(kExitUsage, "Mit OAuth gilt kein Passwort (/PASSWORD oder Schlüssel PASSWORD)");
    if (password_command_given_) Fail(kExitUsage, "Mit OAuth gilt kein Passwort (Schlüssel PASSWORDCMD)");
    if (credential_given_) Fail(kExitUsage, "Mit OAuth gilt kein Passwort (CREDENTIAL)");
    if (!s.auth_mechanism.empty()) Fail(kExitUsage, "Mit OAuth wählt Tessiva das Anmeldeverfahren selbst (/AUTH)");
  }

  const SettingFiles& files_;
  const bool slash_may_begin_a_path_;
  const SettingEnvironment& environment_;
  GatheredSettings result_;
  bool password_given_ = false;  // by an option or a script key
  bool password_command_given_ = false;  // by a script key
  bool credential_given_ = false;
  // The value last read for each row that it did not take.
  std::optional<std::string> refused_[std::size(kRows)];
};

}  // namespace

std::optional<bool> YesNoValue(std::string_view value) {
  constexpr std::string_view kYes[] = {"", "YES", "JA", "1", "TRUE"};
  constexpr std::string_view kNo[] = {"NO", "NEIN", "0", "FALSE"};
  const std::string word = UpperAscii(smtp::Trim(value));
  if (std::find(std::begin(kYes), std::end(kYes), word) != std::end(kYes)) return true;
  if (std::find(std::begin(kNo), std::end(kNo), word) != std::end(kNo)) return false;
  return std::nullopt;
}

std::span<const OptionRow> OptionTable() { return kRows; }

const OptionRow* FindOptionRow(std::string_view name) {
  for (const Row& row : kRows) {
    if (row.option == name) return &row;
  }
  return nullptr;
}

std::optional<std::string> SystemSettingFiles::Text(const std::string& name) const {
  // A pipe or a device (/dev/stdin) is read to its end like a file.
  if (!platform::OpensAsFile(name)) return std::nullopt;
  return platform::ReadWholeFile(name);
}

std::string SystemSettingFiles::StandardInput() const { return platform::ReadStandardInput(); }

FileAccess SystemSettingFiles::Access(const std::string& name) const {
  if (!platform::FileExists(name)) return FileAccess::kMissing;
  platform::InputFile file;
  try {
    file.Open(name);
    file.Close();
    return FileAccess::kReadable;
  } catch (const platform::InOutError&) {
    return FileAccess::kUnreadable;  // the problem names the file
  }
}

CaFileState SystemSettingFiles::CaFile(const std::string& name) const {
  if (!platform::FileExists(name)) return CaFileState::kMissing;
  switch (platform::TAsyncSocket::CheckCaFile(name)) {
    case 0: return CaFileState::kUsable;
    case platform::TLS_E_CAFILE_INVALID: return CaFileState::kNoCertificate;
    default: return CaFileState::kUnreadable;
  }
}

const SystemSettingEnvironment& SystemSettingEnvironment::Instance() {
  static const SystemSettingEnvironment environment;
  return environment;
}

platform::CommandFirstLine SystemSettingEnvironment::PasswordCommand(const std::string& command) const {
  return platform::RunCommandForFirstLine(command, limit_);
}

platform::StoredCredential SystemSettingEnvironment::Credential(const std::string& target) const {
  return platform::ReadStoredCredential(target);
}

std::optional<platform::SecretString> SystemSettingEnvironment::Variable(const std::string& name) const {
  std::optional<platform::SecretString> value = platform::EnvironmentVariable(name);
  // Read, it has served: no process started later (a dial) inherits it.
  platform::UnsetEnvironmentVariable(name);
  return value;
}

GatheredSettings GatherSettings(const CommandLine& line, const SettingFiles& files, bool slash_may_begin_a_path,
                                const SettingEnvironment& environment) {
  Gathering gathering(files, slash_may_begin_a_path, environment);
  try {
    gathering.Run(line);
  } catch (const platform::InOutError& error) {
    gathering.Result().read_error = error;
  }
  return std::move(gathering.Result());
}

std::string IniFileName(const std::string& program) {
  const std::size_t name_start = program.size() - platform::ExtractFileName(program).size();
  const std::size_t dot = program.rfind('.');
  if (dot == std::string::npos || dot < name_start) return program + ".INI";
  return program.substr(0, dot) + ".INI";
}

}  // namespace tessiva::frontend
