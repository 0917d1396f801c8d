// One message's settings, gathered from the ".INI" file beside the
// executable, the script files and the command-line options, together with
// the problems found in them. Gathering sends, dials and prints nothing;
// it reaches files only through SettingFiles, so that its rules can be
// tried on texts alone.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/exit_codes.h"
#include "frontend/options.h"
#include "platform/environment.h"
#include "platform/credential.h"
#include "platform/exception.h"
#include "platform/process.h"
#include "platform/proxy_handshake.h"
#include "platform/secret_string.h"

namespace tessiva::frontend {

#ifdef _WIN32
// Texts are in the ANSI code page.
inline constexpr const char* kTextCharSet = "iso-8859-1";
#else
// Texts, file names and arguments are UTF-8, and so are the files a user
// writes; the header must name the charset the text is in.
inline constexpr const char* kTextCharSet = "utf-8";
#endif

// How the session is encrypted (/TLS).
enum class TlsMode {
  kAuto,      // TLS from the start on port 465; elsewhere STARTTLS where the server offers it
  kStartTls,  // STARTTLS, required: a server that does not offer it gets no message
  kSmtps,     // TLS from the start, on any port
  kOff,       // never
};

struct Settings {
  // The server: once checked, the name or address alone and the port;
  // until then (or when the check failed) `host` is the text as given.
  std::string host = "localhost";
  std::string port = "smtp";
  // The servers after the first of a list (HOST=a;b), each with its port,
  // tried in order when one does not take the session.
  std::vector<std::pair<std::string, std::string>> further_servers;
  std::string user_id;   // the name given in EHLO or HELO; empty: this machine's name
  std::string sender;    // the envelope sender; the reply address when none is given
  std::string reply_to;  // Reply-To
  std::string from;      // From and Sender: the reply address, else the sender
  std::string subject;
  // The envelope: every TO, CC and BCC item, in the order read.
  std::vector<std::string> recipients;
  // The header texts: the items of the last TO and CC value, joined by
  // ", ". Blind copies have none.
  std::string to_header;
  std::string cc_header;
  std::vector<std::string> attachments;
  std::vector<std::string> body;  // the message text, line by line
  std::string save_as;            // the file the message is written to; empty: it is sent
  bool quiet = false;             // nothing on standard output unless the message was not sent
  std::string log_file;           // the run's dialogue is appended to it; empty: no log
  std::string ras_profile;        // the dial-up entry; empty: no dial
  std::string ras_user_name;
  std::string ras_password;  // a secret: never shown
  bool ras_hang_up = true;
  TlsMode tls_mode = TlsMode::kAuto;
  // The /TLS value last read when it names no mode (it left tls_mode as it
  // was); the check refuses it.
  std::optional<std::string> tls_mode_refused;
  std::string ca_file;  // a PEM file of CA certificates trusted besides the system's
  bool tls_no_verify = false;  // the server's certificate is not checked
  // Pinned keys ("sha256//BASE64"): with any, trust comes from them.
  std::vector<std::string> tls_pins;
  // The client certificate sent when the server asks for one (PEM), its
  // key (PEM; empty: in the certificate's file) and the key's pass phrase.
  std::string client_certificate;
  std::string client_key;
  platform::SecretString key_password;
  // Seconds without progress after which the run gives up, the connection
  // attempt included (1 to 3600).
  int timeout_seconds = 15;
  // The local address connections are made from; empty: the system's choice.
  std::string bind_address;
  // The proxy connections go through (socks5://, http://, a login in it a
  // secret); none: straight to the server.
  std::optional<platform::ProxyAddress> proxy;
  // The login at the server (SMTP AUTH): none while `login` is empty. The
  // password is XOAUTH2's token where that mechanism is asked for; the
  // mechanism is a known one's name, or empty for the client's choice.
  std::string login;
  platform::SecretString password;
  // A shell command whose first line of output is the password (scripts
  // and the ".INI" file only); run once the login needs it.
  std::string password_command;
  // A generic credential of the Credential Manager (Windows) that gives
  // the user name and the password.
  std::string credential;
  std::string auth_mechanism;
  // A login with OAuth tokens in place of the password: the provider
  // ("microsoft", "google", "custom"; empty: no OAuth), the application's
  // registration, overrides of the provider's endpoints and scope.
  // /OAUTHSETUP makes the first login and sends nothing.
  std::string oauth_provider;
  std::string oauth_client_id;
  platform::SecretString oauth_client_secret;
  std::string oauth_tenant;
  std::string oauth_scope;
  std::string oauth_token_url;
  std::string oauth_device_url;
  std::string oauth_auth_url;
  bool oauth_setup = false;
  // Tries after a failure for the time being, and the seconds before the
  // first of them.
  int retries = 0;
  int retry_wait = 30;
};

// Something the job cannot send with. The console shows "> Fehler: " and
// the text; the first problem decides the exit status.
struct SettingsProblem {
  ExitCode code;
  std::string text;

  bool operator==(const SettingsProblem&) const = default;
};

enum class FileAccess { kMissing, kUnreadable, kReadable };

// What a file of extra CA certificates is good for.
enum class CaFileState { kMissing, kUnreadable, kNoCertificate, kUsable };

// The files that settings name: script, body and attachment files.
class SettingFiles {
 public:
  virtual ~SettingFiles() = default;
  // The whole text of a script or body file; nullopt when no such file
  // exists. Raises platform::InOutError when it exists but cannot be read.
  virtual std::optional<std::string> Text(const std::string& name) const = 0;
  // Every byte of standard input, read to its end. Raises
  // platform::InOutError when it cannot be read.
  virtual std::string StandardInput() const = 0;
  // Whether an attachment can be opened, without reading it.
  virtual FileAccess Access(const std::string& name) const = 0;
  // Whether a CA file holds certificates the TLS library takes.
  virtual CaFileState CaFile(const std::string& name) const = 0;
};

// The file system's files.
class SystemSettingFiles final : public SettingFiles {
 public:
  std::optional<std::string> Text(const std::string& name) const override;
  std::string StandardInput() const override;
  FileAccess Access(const std::string& name) const override;
  CaFileState CaFile(const std::string& name) const override;
};

// The environment that settings read: the variable TESSIVA_PASSWORD and
// the output of PASSWORDCMD's command.
class SettingEnvironment {
 public:
  virtual ~SettingEnvironment() = default;
  // nullopt when the variable is not set.
  virtual std::optional<platform::SecretString> Variable(const std::string& name) const = 0;
  // The first line of the command's output, run through the shell.
  virtual platform::CommandFirstLine PasswordCommand(const std::string& command) const = 0;
  // The system's stored credential of that target.
  virtual platform::StoredCredential Credential(const std::string& target) const = 0;
};

// The process's environment; commands run for at most `limit`.
class SystemSettingEnvironment final : public SettingEnvironment {
 public:
  explicit SystemSettingEnvironment(std::chrono::milliseconds limit = platform::kCommandTimeLimit) : limit_(limit) {}
  static const SystemSettingEnvironment& Instance();
  std::optional<platform::SecretString> Variable(const std::string& name) const override;
  platform::CommandFirstLine PasswordCommand(const std::string& command) const override;
  platform::StoredCredential Credential(const std::string& target) const override;

 private:
  std::chrono::milliseconds limit_;
};

// Where the password comes from when neither /PASSWORD nor the script key
// PASSWORD gives one. Read once, it leaves the environment.
inline constexpr const char* kPasswordVariable = platform::kPasswordVariable;

// When an option is read: a message option before the recipient and
// attachment checks, a connection option after them. The order decides
// which problem is told first, and so the exit status.
enum class Stage { kMessage, kConnection };

enum class OptionKind {
  kSetting,  // a value that its setter puts into the settings
  kScript,   // /SCRIPT: a script file, read before the other options
  kBody,     // /BODY: a file holding the message text
  kSwitch,   // a help switch: the whole argument, answered before any job
};

// A secret's copies are wiped once it is applied, a problem never shows
// it, and an option on the command line is told to be visible to others.
enum class Secrecy { kPlain, kSecret };

// The values a setting takes; a value read that it does not take is
// remembered and, unless a later source replaces it, refused with
// "Ungültiger Wert X für /OPTION (möglich sind <choices>)".
struct ValueRule {
  bool (*accepts)(std::string_view value);
  std::string_view choices;
};

// The one rule for a yes/no value: in any case, blanks around it ignored,
// YES, JA, 1, TRUE and the empty value mean yes; NO, NEIN, 0 and FALSE
// mean no; nullopt for anything else, which the gathering refuses.
std::optional<bool> YesNoValue(std::string_view value);

// The yes/no rule of YesNoValue, for every yes/no setting.
inline constexpr ValueRule kYesNoValues{[](std::string_view value) { return YesNoValue(value).has_value(); },
                                        "YES, JA, 1, TRUE, NO, NEIN, 0 und FALSE"};

enum class HelpScreenId { kNone, kGeneral, kDialUp, kSecurity };

// A row's line on a help screen: "  ", the option padded to the screen's
// description column, and the text. A `fixed` line is part of a screen
// that stays word for word as it is written in help_screens.cpp (a test
// holds the row to it); any other line is made from the row.
struct HelpLine {
  HelpScreenId screen = HelpScreenId::kNone;
  bool fixed = false;
  std::string_view text = {};
};

using HelpScreen = std::span<const std::string_view>;

// One option, switch or script key: everything the program and its
// documents say about it. The options are read in the table's order,
// the switches tested in it.
struct OptionRow {
  std::string_view key = {};  // the script key; empty: not in scripts
  std::string_view option = {};  // the command-line option or switch; empty: none
  OptionKind kind = OptionKind::kSetting;
  Secrecy secrecy = Secrecy::kPlain;
  Stage stage = Stage::kMessage;
  // The value goes into an SMTP command or a header line: an option's
  // line break would end it early and let the rest pass as a line of its
  // own. (A script value cannot hold one: it would end its line.)
  bool on_the_wire = false;
  const ValueRule* values = nullptr;  // nullptr: every value
  void (*apply)(Settings& settings, const std::string& value) = nullptr;
  // A switch's screen; nullptr: the banner alone.
  HelpScreen (*shows)() = nullptr;
  // Where else a secret may come from, named by the command-line notice.
  std::string_view variable = {};
  HelpLine help = {};
  // The option's line in README's option table: "| `/OPTION` | doc |".
  std::string_view doc = {};
};

std::span<const OptionRow> OptionTable();

// The row whose option or switch is `name`, exactly; nullptr for none.
const OptionRow* FindOptionRow(std::string_view name);

struct GatheredSettings {
  Settings settings;
  // Arguments that begin with "/" and are no option or switch: each is
  // told ("> Hinweis: Unbekannte Option X wird ignoriert") and ignored.
  // Held by their names as ShownOptionName gives them: a mistyped
  // option's value may be a secret.
  std::vector<std::string> unknown_options;
  // Settings that work but deserve a word ("> Hinweis: " and the text),
  // and mistakes that change nothing sent but would go unseen: a further
  // argument that names no option, a script line ignored for its blanks,
  // an option name that runs on into its value.
  std::vector<std::string> notices;
  std::vector<SettingsProblem> problems;  // in the order found
  // A script or body file that exists but could not be read: gathering
  // stopped there, and the run ends with this error once the problems
  // found before it are told.
  std::optional<platform::InOutError> read_error;
};

// Whether an argument that begins with "/" may name a file: on POSIX an
// absolute path does; on Windows such an argument is always an option.
#ifdef _WIN32
inline constexpr bool kSlashMayBeginAPath = false;
#else
inline constexpr bool kSlashMayBeginAPath = true;
#endif

// The sources, read in this order, later ones replacing earlier ones while
// the recipient and attachment lists grow: the ".INI" file named after
// argument 0; a script named by the first argument; the "/SCRIPT" file;
// the options (the other arguments). The first argument names a script
// when it does not begin with "/"; where a path may begin so, also when it
// names an existing file, or when it is no switch and begins with no
// option's name (then a missing file, or a folder, is a missing script).
// After a missing script file no option is applied and nothing is checked.
// The password comes from the environment when no source gave one.
GatheredSettings GatherSettings(const CommandLine& line, const SettingFiles& files,
                                bool slash_may_begin_a_path = kSlashMayBeginAPath,
                                const SettingEnvironment& environment = SystemSettingEnvironment::Instance());

// The /BODY value that reads the message text from standard input.
inline constexpr std::string_view kStandardInputName = "-";

// The ".INI" file beside the program: its extension replaced by ".INI", or
// ".INI" appended when it has none.
std::string IniFileName(const std::string& program);

}  // namespace tessiva::frontend
