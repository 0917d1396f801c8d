#include "frontend/settings.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "frontend/script_file.h"
#include "platform/async_socket.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/port_text.h"
#include "platform/socket_errors.h"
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

// The items join the envelope; the header, if the kind has one, shows this
// value's items alone.
void AddRecipients(Settings& settings, const std::string& value, std::string* header) {
  std::vector<std::string> items;
  SplitToList(value, ';', items);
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

void ApplyTlsMode(Settings& settings, const std::string& value) {
  const std::string name = UpperAscii(smtp::Trim(value));
  for (const auto& [mode_name, mode] : kTlsModes) {
    if (name == mode_name) {
      settings.tls_mode = mode;
      settings.tls_mode_refused.reset();
      return;
    }
  }
  settings.tls_mode_refused = value;
}

// When an option is read: a message option before the recipient and
// attachment checks, a connection option after them. The order decides
// which problem is told first, and so the exit status.
enum class Stage { kMessage, kConnection };

// One setting: where it is read and how its value enters the settings.
struct Rule {
  std::string_view key;     // the script key; empty: not in scripts
  std::string_view option;  // the command-line option; empty: not an option
  Stage stage;
  // The value goes into an SMTP command or a header line: an option's
  // line break would end it early and let the rest pass as a line of its
  // own. (A script value cannot hold one: it would end its line.)
  bool on_the_wire;
  void (*apply)(Settings& settings, const std::string& value);
};

// Options are read in this order.
constexpr Rule kRules[] = {
    {"USERID", "/USERID", Stage::kMessage, true, [](Settings& s, const std::string& v) { s.user_id = v; }},
    {"REPLYTO", "/REPLYTO", Stage::kMessage, true, [](Settings& s, const std::string& v) { s.reply_to = v; }},
    {"SENDER", "/SENDER", Stage::kMessage, true, [](Settings& s, const std::string& v) { s.sender = v; }},
    {"SUBJECT", "/SUBJECT", Stage::kMessage, true, [](Settings& s, const std::string& v) { s.subject = v; }},
    {"TO", "/TO", Stage::kMessage, true,
     [](Settings& s, const std::string& v) { AddRecipients(s, v, &s.to_header); }},
    {"CC", "/CC", Stage::kMessage, true,
     [](Settings& s, const std::string& v) { AddRecipients(s, v, &s.cc_header); }},
    {"BCC", "/BCC", Stage::kMessage, true, [](Settings& s, const std::string& v) { AddRecipients(s, v, nullptr); }},
    // Names with a line break are refused by the attachment check.
    {"ATT", "/ATT", Stage::kMessage, false,
     [](Settings& s, const std::string& v) { SplitToList(v, ';', s.attachments); }},
    {"SAVEAS", "/SAVEAS", Stage::kMessage, false, [](Settings& s, const std::string& v) { s.save_as = v; }},
    {"HOST", "/HOST", Stage::kConnection, true, [](Settings& s, const std::string& v) { s.host = v; }},
    {"RASPROFILE", "/RASPROFILE", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.ras_profile = v; }},
    {"RASUSERNAME", "/RASUSERNAME", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.ras_user_name = v; }},
    {"RASPASSWORD", "/RASPASSWORD", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.ras_password = v; }},
    {"RASHANGUP", "/RASHANGUP", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.ras_hang_up = v != "NO"; }},
    {"TLS", "/TLS", Stage::kConnection, false, ApplyTlsMode},
    {"CAFILE", "/CAFILE", Stage::kConnection, false, [](Settings& s, const std::string& v) { s.ca_file = v; }},
    {"TLSNOVERIFY", "/TLSNOVERIFY", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.tls_no_verify = v != "NO"; }},
    // The login goes to the server in base64 only: a line break in it
    // cannot end a command.
    {"LOGIN", "/LOGIN", Stage::kConnection, false, [](Settings& s, const std::string& v) { s.login = v; }},
    {"PASSWORD", "/PASSWORD", Stage::kConnection, false,
     [](Settings& s, const std::string& v) { s.password = platform::SecretString(v); }},
    {"AUTH", "/AUTH", Stage::kConnection, false, [](Settings& s, const std::string& v) { s.auth_mechanism = v; }},
};

// The rule whose value is a secret: its copies are wiped once applied.
constexpr std::string_view kPasswordKey = "PASSWORD";

bool IsSecret(const Rule& rule) { return rule.key == kPasswordKey; }

void Wipe(std::string& text) {
  platform::WipeSecret(text.data(), text.size());
  text.clear();
}

// The mechanisms the client has, for the line that refuses another.
std::string KnownMechanisms() {
  std::string names;
  for (const smtp::SaslMechanismId id : {smtp::SaslMechanismId::kScramSha256, smtp::SaslMechanismId::kPlain,
                                         smtp::SaslMechanismId::kLogin, smtp::SaslMechanismId::kCramMd5,
                                         smtp::SaslMechanismId::kXoauth2}) {
    if (!names.empty()) names += ", ";
    names += smtp::SaslMechanismName(id);
  }
  return names;
}

// The options read apart from the rules.
constexpr std::string_view kScriptOption = "/SCRIPT";
constexpr std::string_view kBodyOption = "/BODY";

// The switches that RunProgram answers with a help screen before any job
// starts; a switch is the whole argument.
constexpr std::string_view kHelpSwitches[] = {"/?", "/RAS", "/SECURITY", "/EXAMPLES"};

bool IsHelpSwitch(std::string_view arg) {
  const std::string upper = UpperAscii(arg);
  for (const std::string_view name : kHelpSwitches) {
    if (upper == name) return true;
  }
  return false;
}

// Whether FindOption takes the argument for one of the options, by the
// name it begins with (so /TOM is /TO's, and the second /TO too).
bool BeginsWithAnOptionName(std::string_view arg) {
  const std::string upper = UpperAscii(arg);
  if (upper.starts_with(kScriptOption) || upper.starts_with(kBodyOption)) return true;
  for (const Rule& rule : kRules) {
    if (!rule.option.empty() && upper.starts_with(rule.option)) return true;
  }
  return false;
}

// The option's value as FindOption reads it, but from none of the arguments
// that begin with a longer option's name: /TLSNOVERIFY is not /TLS's.
bool FindRuleOption(const CommandLine& options, const Rule& rule, std::string& value) {
  std::vector<std::string> args;
  for (std::size_t i = 1; i <= options.Count(); ++i) {
    const std::string upper = UpperAscii(options.Arg(i));
    const bool longer = std::any_of(std::begin(kRules), std::end(kRules), [&](const Rule& other) {
      return other.option.size() > rule.option.size() && other.option.starts_with(rule.option) &&
             upper.starts_with(other.option);
    });
    if (!longer) args.push_back(options.Arg(i));
  }
  return FindOption(CommandLine(options.Arg(0), std::move(args)), rule.option, value);
}

const Rule* RuleForKey(std::string_view key) {
  for (const Rule& rule : kRules) {
    if (!rule.key.empty() && rule.key == key) return &rule;
  }
  return nullptr;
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
    CheckTls();
    CheckLogin();
  }

  GatheredSettings& Result() { return result_; }

 private:
  void Fail(ExitCode code, std::string text) { result_.problems.push_back({code, std::move(text)}); }

  // Reads the script files and returns the arguments that remain options:
  // all of them, less a first argument that named a script (a path such as
  // /scripts/mail.txt is no /SCRIPT option).
  CommandLine ReadScriptFiles(const CommandLine& line) {
    if (const std::optional<std::string> ini = files_.Text(IniFileName(line.Arg(0)))) ReadScript(*ini);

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
    if (std::string name; FindOption(options, kScriptOption, name)) ReadScriptFile(name);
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

  void FindUnknownOptions(const CommandLine& options) {
    for (std::size_t i = 1; i <= options.Count(); ++i) {
      const std::string& arg = options.Arg(i);
      if (arg.starts_with('/') && !IsHelpSwitch(arg) && !BeginsWithAnOptionName(arg)) {
        result_.unknown_options.push_back(arg);
      }
    }
  }

  void ReadScriptFile(const std::string& name) {
    if (std::optional<std::string> text = files_.Text(name)) {
      ReadScript(*text);
      // It may have held the password.
      Wipe(*text);
    } else {
      Fail(kExitNoInput, "Skriptdatei " + name + " nicht gefunden");
    }
  }

  void ReadScript(std::string_view text) {
    // The message text runs from a BODYBEGIN line to the next BODYEND
    // line; the end of the file ends it too, so the next file starts with
    // settings.
    enum class Place { kSettings, kMessageText };
    Place place = Place::kSettings;
    std::vector<std::string>& body = result_.settings.body;
    for (std::string& line : SplitTextLines(text)) {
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
      } else if (const Rule* rule = RuleForKey(split.key)) {
        rule->apply(result_.settings, split.value);
        if (IsSecret(*rule)) {
          password_given_ = true;
          Wipe(split.value);
          Wipe(line);
        }
      }
    }
  }

  void ApplyOptions(const CommandLine& options, Stage stage) {
    for (const Rule& rule : kRules) {
      std::string value;
      if (rule.stage != stage || rule.option.empty() || !FindRuleOption(options, rule, value)) continue;
      if (rule.on_the_wire && HasLineBreak(value)) {
        Fail(kExitUsage, "Die Option " + std::string(rule.option) + " enthält einen Zeilenumbruch");
        continue;
      }
      rule.apply(result_.settings, value);
      if (IsSecret(rule)) {
        password_given_ = true;
        Wipe(value);
        // It works, but the process list shows every argument to every
        // user of the machine.
        result_.notices.push_back("Ein Passwort auf der Kommandozeile (/PASSWORD) können andere Benutzer dieses "
                                  "Rechners in der Prozessliste sehen; sicherer sind der Schlüssel PASSWORD in einer "
                                  "Skriptdatei oder die Umgebungsvariable " + std::string(kPasswordVariable));
      }
    }
  }

  // The text of a body file replaces whatever the scripts gave.
  void ApplyBodyOption(const CommandLine& options) {
    std::string name;
    if (!FindOption(options, kBodyOption, name) || name.empty()) return;
    if (const std::optional<std::string> text = files_.Text(name)) {
      result_.settings.body = SplitTextLines(*text);
    } else {
      Fail(kExitNoInput, "Textdatei " + name + " nicht gefunden");
    }
  }

  // What goes into HELO, MAIL FROM and RCPT TO is one name or address and
  // nothing more: text after it would reach the server as parameters of
  // the user's making.
  void CheckEnvelope() {
    const Settings& s = result_.settings;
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
    for (const std::string& recipient : s.recipients) CheckAddress(recipient, "Ungültige Empfängeradresse ");
  }

  // The envelope takes the address in brackets, a header every address the
  // value holds (before a "<" may stand another: "a@x, <b@x>").
  void CheckAddress(const std::string& value, std::string_view invalid) {
    const smtp::EnvelopeAddressFault fault = smtp::ParseEnvelopeAddress(value).fault;
    if (fault == smtp::EnvelopeAddressFault::kInternational ||
        (fault == smtp::EnvelopeAddressFault::kNone && HeaderHoldsInternationalAddress(value))) {
      FailInternational(value);
    } else if (fault != smtp::EnvelopeAddressFault::kNone) {
      Fail(kExitUsage, std::string(invalid) + Shown(value));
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
    ServerAddress address = SplitServerAddress(s.host);
    if (!address.valid) {
      Fail(kExitUsage, "Ungültige Serverangabe " + s.host);
      return;
    }
    s.host = std::move(address.host);
    s.port = std::move(address.port);
  }

  // Before anything is sent: a CA file that cannot serve would fail only at
  // the handshake, after the connection was made.
  void CheckTls() {
    const Settings& s = result_.settings;
    if (s.tls_mode_refused) {
      Fail(kExitUsage, "Ungültiger Wert " + Shown(*s.tls_mode_refused) +
                           " für /TLS (möglich sind AUTO, STARTTLS, SMTPS und OFF)");
    }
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

  // A user name goes with a password; a password or a mechanism without a
  // user name is a login half given.
  void CheckLogin() {
    Settings& s = result_.settings;
    if (!s.auth_mechanism.empty() && !smtp::ParseSaslMechanism(s.auth_mechanism)) {
      Fail(kExitUsage, "Unbekanntes Anmeldeverfahren " + Shown(s.auth_mechanism) + " (bekannt: " + KnownMechanisms() +
                           ")");
    }
    if (s.login.empty()) {
      if (password_given_ || !s.auth_mechanism.empty()) {
        Fail(kExitUsage, "Benutzername für die Anmeldung fehlt (/LOGIN oder Schlüssel LOGIN)");
      }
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

  const SettingFiles& files_;
  const bool slash_may_begin_a_path_;
  const SettingEnvironment& environment_;
  GatheredSettings result_;
  bool password_given_ = false;  // by an option or a script key
};

}  // namespace

std::optional<std::string> SystemSettingFiles::Text(const std::string& name) const {
  if (!platform::FileExists(name)) return std::nullopt;
  return platform::ReadWholeFile(name);
}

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

std::optional<platform::SecretString> SystemSettingEnvironment::Variable(const std::string& name) const {
  return platform::EnvironmentVariable(name);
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
