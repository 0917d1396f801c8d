#include "frontend/send_mail.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/console.h"
#include "frontend/script_file.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/socket_errors.h"

namespace tessiva::frontend {

namespace {

#ifdef _WIN32
// Texts are in the ANSI code page.
constexpr const char* kTextCharSet = "iso-8859-1";
// Options begin with "/"; script paths are taken to begin otherwise.
constexpr bool kSlashBeginsPaths = false;
#else
// Texts, file names and arguments are UTF-8, and so are the files a user
// writes; the header must name the charset the text is in.
constexpr const char* kTextCharSet = "utf-8";
// An absolute path begins with "/", like an option.
constexpr bool kSlashBeginsPaths = true;
#endif

// What the transfer carries; checked before anything is sent.
constexpr std::size_t kMaxTextLine = smtp::TCustomSmtpClient::MaxBodyLineLength;
constexpr std::size_t kMaxHeaderLine = smtp::TCustomSmtpClient::MaxHeaderLineLength;

constexpr std::string_view kTimeoutMessage = "426 Timeout";

// The name beside the executable: its extension replaced by ".INI", or
// ".INI" appended when it has none.
std::string IniFileName(const std::string& program) {
  const std::size_t name_start = program.size() - platform::ExtractFileName(program).size();
  const std::size_t dot = program.rfind('.');
  if (dot == std::string::npos || dot < name_start) return program + ".INI";
  return program.substr(0, dot) + ".INI";
}

bool HasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

// An address list for a header: the items joined by ", ".
std::string JoinAddresses(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

bool IsPortText(std::string_view port) {
  if (port.empty()) return false;
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (port.size() > 5) return false;
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
  }
  // A service name such as "smtp" or "submission".
  return std::all_of(port.begin(), port.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

struct ServerAddress {
  std::string host;
  std::string port;
  bool valid = false;
};

// "name", "name:port", "[IPv6 address]" or "[IPv6 address]:port"; an
// address with several colons and no brackets is an IPv6 address alone.
ServerAddress SplitServerAddress(const std::string& value) {
  ServerAddress address;
  address.port = "smtp";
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
  address.valid = !address.host.empty() && IsPortText(address.port);
  return address;
}

bool Readable(const std::string& path) {
  platform::InputFile file;
  try {
    file.Open(path);
    file.Close();
    return true;
  } catch (const platform::InOutError&) {
    return false;  // the caller tells the user which file
  }
}

bool IsLookupError(int error) {
  return error >= platform::WSAHOST_NOT_FOUND && error <= platform::WSANO_DATA;
}

}  // namespace

TSendMail::TSendMail(const CommandLine& line) : line_(line), options_(line) {
  SmtpCli.OnCommand = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowCommand(sender, msg); };
  SmtpCli.OnResponse = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowResponse(sender, msg); };
  SmtpCli.OnGetData = [this](smtp::TCustomSmtpClient* sender, std::int32_t line_num, char* msg_line,
                             std::int32_t max_len, bool& more) {
    CheckMoreData(sender, line_num, msg_line, max_len, more);
  };
  // The dialer reports through Dial's result alone.
  Dialer.DialMode = dialup::TDialMode::dmSync;
}

void TSendMail::ShowCommand(smtp::TCustomSmtpClient*, const std::string& Msg) { WriteConsoleLine("> " + Msg); }

void TSendMail::ShowResponse(smtp::TCustomSmtpClient*, const std::string& Msg) {
  last_reply_ = Msg;
  WriteConsoleLine("> " + Msg);
}

void TSendMail::CheckMoreData(smtp::TCustomSmtpClient*, std::int32_t, char*, std::int32_t, bool& More) {
  // Every line of the text is in MailMessage and has been sent by now.
  More = false;
}

void TSendMail::Fail(ExitCode code, const std::string& text) {
  WriteConsoleLine("> Fehler: " + text);
  if (status_ == kExitOk) status_ = code;
}

int TSendMail::Run() {
  SmtpCli.Host = "localhost";
  SmtpCli.CharSet = kTextCharSet;

  ReadScriptFiles();
  // After a missing script file no option is applied and nothing checked.
  if (GoAhead()) ApplyOptions();
  if (GoAhead()) Send();
  return status_;
}

void TSendMail::ReadScriptFiles() {
  const std::string ini = IniFileName(line_.Arg(0));
  if (platform::FileExists(ini)) ReadScript(ini);

  if (line_.Count() >= 1) {
    const std::string& first = line_.Arg(1);
    const bool names_script = !first.starts_with('/') || (kSlashBeginsPaths && platform::FileExists(first));
    if (names_script) {
      std::vector<std::string> rest;
      for (std::size_t i = 2; i <= line_.Count(); ++i) rest.push_back(line_.Arg(i));
      options_ = CommandLine(line_.Arg(0), std::move(rest));
      if (platform::FileExists(first)) {
        ReadScript(first);
      } else {
        Fail(kExitNoInput, "Skriptdatei " + first + " nicht gefunden");
      }
    }
  }

  // Both run: each missing file gets its own line, and a file named both
  // ways is read twice.
  if (std::string name; FindOption(options_, "/SCRIPT", name)) {
    if (platform::FileExists(name)) {
      ReadScript(name);
    } else {
      Fail(kExitNoInput, "Skriptdatei " + name + " nicht gefunden");
    }
  }
}

void TSendMail::ReadScript(const std::string& file_name) {
  static constexpr std::array<std::pair<std::string_view, Setting>, 13> kKeys = {{
      {"HOST", Setting::kHost},
      {"USERID", Setting::kUserId},
      {"SENDER", Setting::kSender},
      {"REPLYTO", Setting::kReplyTo},
      {"SUBJECT", Setting::kSubject},
      {"TO", Setting::kTo},
      {"CC", Setting::kCc},
      {"BCC", Setting::kBcc},
      {"ATT", Setting::kAttachments},
      {"RASPROFILE", Setting::kRasProfile},
      {"RASPASSWORD", Setting::kRasPassword},
      {"RASUSERNAME", Setting::kRasUserName},
      {"RASHANGUP", Setting::kRasHangUp},
  }};

  // The message text runs from a BODYBEGIN line to the next BODYEND line;
  // the end of the file ends it too, so the next file starts with settings.
  enum class Place { kSettings, kMessageText };
  Place place = Place::kSettings;
  for (const std::string& line : ReadTextFileLines(file_name)) {
    const KeyValue split = SplitKeyValue(line);
    if (place == Place::kMessageText) {
      if (split.key == "BODYEND") {
        place = Place::kSettings;
      } else {
        SmtpCli.MailMessage.push_back(line);
      }
      continue;
    }
    if (split.key == "BODYBEGIN") {
      SmtpCli.MailMessage.clear();
      place = Place::kMessageText;
      continue;
    }
    const auto known = std::find_if(kKeys.begin(), kKeys.end(), [&](const auto& k) { return k.first == split.key; });
    if (known != kKeys.end()) ApplySetting(known->second, split.value);
  }
}

void TSendMail::ApplySetting(Setting setting, const std::string& value) {
  switch (setting) {
    case Setting::kHost: SmtpCli.Host = value; break;
    case Setting::kUserId: SmtpCli.SignOn = value; break;
    case Setting::kSender: SmtpCli.FromName = value; break;
    case Setting::kReplyTo:
      SmtpCli.HdrFrom = value;
      SmtpCli.HdrReplyTo = value;
      break;
    case Setting::kSubject: SmtpCli.HdrSubject = value; break;
    case Setting::kTo: AddRecipients(value, &SmtpCli.HdrTo); break;
    case Setting::kCc: AddRecipients(value, &SmtpCli.HdrCc); break;
    // Blind copies go to the envelope only.
    case Setting::kBcc: AddRecipients(value, nullptr); break;
    case Setting::kAttachments: SplitToList(value, ';', SmtpCli.EmailFiles); break;
    case Setting::kRasProfile: Dialer.Entry = value; break;
    case Setting::kRasPassword: Dialer.RasPassword = value; break;
    case Setting::kRasUserName: Dialer.RasUserName = value; break;
    case Setting::kRasHangUp: Dialer.RasHangUp = value != "NO"; break;
  }
}

void TSendMail::AddRecipients(const std::string& value, std::string* header) {
  std::vector<std::string> items;
  SplitToList(value, ';', items);
  SmtpCli.RcptName.insert(SmtpCli.RcptName.end(), items.begin(), items.end());
  if (header != nullptr) *header = JoinAddresses(items);
}

void TSendMail::ApplyOptions() {
  ApplyOption("/USERID", Setting::kUserId);
  ApplyOption("/REPLYTO", Setting::kReplyTo);
  ApplyOption("/SENDER", Setting::kSender);
  ApplyOption("/SUBJECT", Setting::kSubject);
  ApplyOption("/TO", Setting::kTo);
  ApplyOption("/CC", Setting::kCc);
  ApplyOption("/BCC", Setting::kBcc);
  ApplyOption("/ATT", Setting::kAttachments);
  ApplyBodyOption();
  if (SmtpCli.FromName.empty()) SmtpCli.FromName = SmtpCli.HdrFrom;
  CheckRecipients();
  CheckAttachments();
  // The server and the dial-up entry are taken also after a failed check.
  ApplyOption("/HOST", Setting::kHost);
  ApplyOption("/RASPROFILE", Setting::kRasProfile);
  ApplyOption("/RASUSERNAME", Setting::kRasUserName);
  ApplyOption("/RASPASSWORD", Setting::kRasPassword);
  ApplyOption("/RASHANGUP", Setting::kRasHangUp);
  CheckLineLengths();
  ApplyServerAddress();
}

bool TSendMail::GoesOnTheWire(Setting setting) {
  switch (setting) {
    case Setting::kHost:
    case Setting::kUserId:
    case Setting::kSender:
    case Setting::kReplyTo:
    case Setting::kSubject:
    case Setting::kTo:
    case Setting::kCc:
    case Setting::kBcc: return true;
    case Setting::kAttachments:
    case Setting::kRasProfile:
    case Setting::kRasPassword:
    case Setting::kRasUserName:
    case Setting::kRasHangUp: return false;
  }
  return false;
}

void TSendMail::ApplyOption(const char* name, Setting setting) {
  std::string value;
  if (!FindOption(options_, name, value)) return;
  // A line break would end the command or the header line early and let
  // the rest of the value pass as a line of its own. Script values cannot
  // hold one: it would end their line.
  if (GoesOnTheWire(setting) && HasLineBreak(value)) {
    Fail(kExitUsage, std::string("Die Option ") + name + " enthält einen Zeilenumbruch");
    return;
  }
  ApplySetting(setting, value);
}

void TSendMail::ApplyBodyOption() {
  std::string name;
  if (!FindOption(options_, "/BODY", name) || name.empty()) return;
  if (!platform::FileExists(name)) {
    Fail(kExitNoInput, "Textdatei " + name + " nicht gefunden");
    return;
  }
  SmtpCli.MailMessage = ReadTextFileLines(name);
}

void TSendMail::CheckRecipients() {
  if (SmtpCli.RcptName.empty()) Fail(kExitUsage, "Empfängeradresse fehlt");
}

void TSendMail::CheckAttachments() {
  for (const std::string& name : SmtpCli.EmailFiles) {
    // The name goes into the part's header: a line break would end it early.
    if (HasLineBreak(name)) {
      Fail(kExitUsage, "Ein Anhangsname enthält einen Zeilenumbruch");
    } else if (!platform::FileExists(name)) {
      Fail(kExitNoInput, "Anhang " + name + " nicht gefunden");
    } else if (!Readable(name)) {
      // Found now rather than in the middle of the transfer, which would
      // give up the message after the server had taken its envelope.
      Fail(kExitNoInput, "Anhang " + name + " kann nicht gelesen werden");
    }
  }
}

void TSendMail::CheckLineLengths() {
  // Nothing is cut: a line that the transfer cannot carry stops the job.
  const std::vector<std::string>& text = SmtpCli.MailMessage;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i].size() > kMaxTextLine) {
      Fail(kExitUsage, "Zeile " + std::to_string(i + 1) + " des Nachrichtentextes ist zu lang (" +
                           std::to_string(text[i].size()) + " Zeichen, höchstens " + std::to_string(kMaxTextLine) +
                           ")");
      break;
    }
  }
  // From and Sender carry the reply address too, under shorter names.
  const std::pair<std::string_view, const std::string*> headers[] = {
      {"Reply-To: ", &SmtpCli.HdrReplyTo},
      {"To: ", &SmtpCli.HdrTo},
      {"Cc: ", &SmtpCli.HdrCc},
      {"Subject: ", &SmtpCli.HdrSubject},
  };
  for (const auto& [name, value] : headers) {
    const std::size_t length = name.size() + value->size();
    if (length > kMaxHeaderLine) {
      Fail(kExitUsage, "Die Kopfzeile " + std::string(name.substr(0, name.size() - 2)) + " ist zu lang (" +
                           std::to_string(length) + " Zeichen, höchstens " + std::to_string(kMaxHeaderLine) + ")");
    }
  }
}

void TSendMail::ApplyServerAddress() {
  if (SmtpCli.Host.empty()) {
    Fail(kExitUsage, "Servername fehlt");
    return;
  }
  const ServerAddress address = SplitServerAddress(SmtpCli.Host);
  if (!address.valid) {
    Fail(kExitUsage, "Ungültige Serverangabe " + SmtpCli.Host);
    return;
  }
  SmtpCli.Host = address.host;
  SmtpCli.Port = address.port;
}

void TSendMail::Send() {
  const bool dials = !Dialer.Entry.empty();
  const std::int32_t dialled = dials ? Dialer.Dial() : 0;
  if (dialled != 0) {
    Fail(kExitUnavailable, "DFÜ-Verbindung " + Dialer.Entry + " konnte nicht hergestellt werden: " +
                               dialup::TDialUp::StatusText(0, dialled) + " (" + std::to_string(dialled) + ")");
  } else {
    SendMessage();
  }
  // Also after a failed dial: the service may hold a half-made connection.
  if (dials && Dialer.RasHangUp) Dialer.HangUp();
}

void TSendMail::SendMessage() {
  try {
    if (!SmtpCli.SyncOpen()) {
      // No QUIT: the failed step shows in the dialogue and in this line.
      FailSending();
      return;
    }
    if (!SmtpCli.SyncMail()) {
      FailSending();
      // The session still stands unless the failure dropped it (a lost or
      // cut-off transfer, a time-out): it ends as after a success, so that
      // the server sees the client leave. Quit sends nothing without it.
      SmtpCli.SyncQuit();
      return;
    }
    // The message has been handed over; how QUIT goes changes nothing.
    SmtpCli.SyncQuit();
  } catch (const platform::Exception& e) {
    Fail(kExitTempFail, e.what());
  }
}

void TSendMail::FailSending() {
  const std::vector<smtp::TRefusedRecipient>& refused = SmtpCli.RefusedRecipients();
  // Each refused recipient has its line; the first refusal decides.
  for (const smtp::TRefusedRecipient& recipient : refused) {
    Fail(ReplyClass(recipient.Code), "Empfänger " + recipient.Address + " abgelehnt: " + recipient.Reply);
  }
  const std::string& reason = SmtpCli.ErrorMessage();
  if (!refused.empty() && reason == refused.front().Reply) return;  // told already
  Fail(FailureCode(), reason.empty() ? "Die Nachricht wurde nicht versandt" : reason);
}

ExitCode TSendMail::ReplyClass(std::int32_t code) {
  if (code >= 500 && code <= 599) return kExitUnavailable;
  return kExitTempFail;  // a 4xx, or a reply of no known class, may pass
}

ExitCode TSendMail::FailureCode() const {
  if (SmtpCli.StatusCode() == 426 && SmtpCli.ErrorMessage() == kTimeoutMessage) return kExitTempFail;
  if (IsLookupError(SmtpCli.RequestError())) return kExitNoHost;
  // A refusal by the server: the client's last text is a reply line it
  // received. Its own failures (connection, lookup) also carry the code
  // 500, but in a text the server never sent.
  if (!last_reply_.empty() && SmtpCli.LastResponse() == last_reply_) return ReplyClass(SmtpCli.StatusCode());
  // A refused, failed or lost connection may pass.
  return kExitTempFail;
}

}  // namespace tessiva::frontend
