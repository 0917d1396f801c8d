#include "frontend/send_mail.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/console.h"
#include "frontend/log_file.h"
#include "frontend/security.h"
#include "frontend/settings.h"
#include "platform/crypto.h"
#include "oauth/access_token.h"
#include "oauth/oauth_failure.h"
#include "platform/http_client.h"
#include "platform/loopback_listener.h"
#include "platform/text_encoding.h"
#include "smtp/trim.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/message_queue.h"
#include "platform/quit_signals.h"
#include "platform/socket_errors.h"
#include "platform/time_stamp.h"
#include "platform/ticks.h"

namespace tessiva::frontend {

namespace {

bool IsLookupError(int error) {
  return error >= platform::WSAHOST_NOT_FOUND && error <= platform::WSANO_DATA;
}

// What a hint after a failure may draw on.
struct HintFacts {
  const smtp::TSmtpOutcome& outcome;
  std::string server;  // "mail.example.org (192.0.2.1) Port 25"
  std::string host;
  smtp::TSmtpTlsUse tls_use;
  std::uint16_t request_error;
  platform::CertificateProblem certificate;
  bool ca_file_given;
  std::string login;
  bool auth_offered;
  bool access_denied;  // a recipient refused with 5.7.x
};

// One way to fail that the user can likely mend, and what to check.
struct HintRow {
  bool (*applies)(const HintFacts& f);
  std::string (*text)(const HintFacts& f);
};

// The hints after the "> Fehler:" line, beside Report's mapping: the first
// that applies is told.
constexpr HintRow kHints[] = {
    {[](const HintFacts& f) {
       return f.outcome.Kind == smtp::ocConnectionFailed && f.outcome.SocketError == platform::WSAECONNREFUSED;
     },
     [](const HintFacts& f) {
       return "Verbindung zu " + f.server +
              " abgelehnt: stimmt der Port? Üblich sind 587 (STARTTLS) und 465 (TLS von Anfang an)";
     }},
    {[](const HintFacts& f) {
       return f.outcome.Kind == smtp::ocTlsFailed && f.tls_use == smtp::tlsImplicit &&
              f.request_error == platform::TLS_E_HANDSHAKE;
     },
     [](const HintFacts& f) {
       return "Kein TLS-Handshake mit " + f.server +
              ": erwartet der Server zuerst Klartext, dann mit /TLS=STARTTLS versuchen";
     }},
    {[](const HintFacts& f) {
       return f.outcome.Kind == smtp::ocTlsFailed && f.request_error == platform::TLS_E_UNTRUSTED && !f.ca_file_given &&
              (f.certificate == platform::CertificateProblem::kUnknownIssuer ||
               f.certificate == platform::CertificateProblem::kSelfSigned);
     },
     [](const HintFacts& f) {
       return "Das Zertifikat von " + f.server +
              " stammt von keiner bekannten Stelle: ist es von einer eigenen CA, deren Zertifikat mit "
              "/CAFILE=Datei angeben";
     }},
    {[](const HintFacts& f) { return f.outcome.Kind == smtp::ocLoginRefused && f.outcome.ReplyCode == 535; },
     [](const HintFacts& f) {
       return "Anmeldung als " + f.login + " bei " + f.server +
              " abgelehnt: stimmen LOGIN und PASSWORD? In einer Skriptdatei gelten sie, wie sie dastehen, mit "
              "Anführungszeichen und Leerzeichen am Ende";
     }},
    {[](const HintFacts& f) { return f.access_denied && f.auth_offered && f.login.empty(); },
     [](const HintFacts& f) {
       return f.host + " weist Empfänger ab und bietet eine Anmeldung an: mit /LOGIN=Name und PASSWORD anmelden, "
                       "viele Server leiten erst danach weiter";
     }},
};

// The port as a number where it is one of the mail services' names.
std::string ShownPort(const std::string& port) {
  if (port == "smtp") return "25";
  if (port == "submission") return "587";
  if (port == "smtps" || port == "submissions" || port == "ssmtp") return "465";
  return port;
}

}  // namespace

TSendMail::TSendMail(const CommandLine& line, smtp::TWaitClock clock) : clock_(clock), line_(line) {
  SmtpCli.SetClock(std::move(clock));
  SmtpCli.OnCommand = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowCommand(sender, msg); };
  SmtpCli.OnResponse = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowResponse(sender, msg); };
  SmtpCli.OnTlsSession = [this](smtp::TCustomSmtpClient* sender, const platform::TlsInfo& session) {
    ShowTlsSession(sender, session);
  };
  SmtpCli.OnGetData = [this](smtp::TCustomSmtpClient* sender, std::int32_t line_num, char* msg_line,
                             std::int32_t max_len, bool& more) {
    CheckMoreData(sender, line_num, msg_line, max_len, more);
  };
  // Only a terminal shows how the transfer goes.
  if (progress_.Enabled()) {
    SmtpCli.OnProgress = [this](smtp::TCustomSmtpClient* sender, std::uint64_t sent, std::uint64_t total) {
      ShowProgress(sender, sent, total);
    };
  }
  // The dialer reports through Dial's result alone.
  Dialer.DialMode = dialup::TDialMode::dmSync;
}

void TSendMail::ShowCommand(smtp::TCustomSmtpClient*, const std::string& Msg) {
  if (Msg == ".") end_of_data_sent_ = true;
  progress_.Pause();
  WriteConsoleLine("> " + Msg);
}

void TSendMail::ShowResponse(smtp::TCustomSmtpClient*, const std::string& Msg) {
  // The reply to "." comes before the client's word that the data has
  // left, which ends the line at 100 %; a reply that fails the transfer
  // ends it with the failure's line.
  progress_.Pause();
  WriteConsoleLine("> " + Msg);
}

void TSendMail::ShowTlsSession(smtp::TCustomSmtpClient*, const platform::TlsInfo& Session) {
  for (const std::string& line : TlsSessionLines(Session)) WriteConsoleLine("> " + line);
}

void TSendMail::CheckMoreData(smtp::TCustomSmtpClient*, std::int32_t, char*, std::int32_t, bool& More) {
  // Every line of the text is in MailMessage and has been sent by now.
  More = false;
}

void TSendMail::ShowProgress(smtp::TCustomSmtpClient*, std::uint64_t Sent, std::uint64_t Total) {
  // Where the size was not known ahead (a total of 0) the line stays off.
  progress_.Report(Sent, Total);
  // The final "." goes: the line ends at 100 %.
  if (Total > 0 && Sent == Total) progress_.End();
}

void TSendMail::Fail(ExitCode code, const std::string& text) {
  progress_.End();
  WriteErrorLine(text);
  if (status_ == kExitOk) status_ = code;
}

int TSendMail::Run() {
  GatheredSettings gathered = GatherSettings(line_, SystemSettingFiles());
  for (const std::string& name : gathered.unknown_options) {
    WriteConsoleLine("> Hinweis: Unbekannte Option " + name + " wird ignoriert");
  }
  for (const std::string& notice : gathered.notices) WriteConsoleLine("> Hinweis: " + notice);
  for (const SettingsProblem& problem : gathered.problems) Fail(problem.code, problem.text);
  // It ends the run, after the problems found before it.
  if (gathered.read_error) throw *gathered.read_error;
  Apply(std::move(gathered.settings));
  if (!GoAhead()) return status_;
  if (oauth_setup_) {
    // A person follows the first login: what was kept until the settings
    // were known is shown now, and nothing is kept from here on.
    ShowKeptDialogue();
    SetUpOAuth();  // no message, no server
    return status_;
  }
  RunFrame frame;
  if (const std::optional<std::string> problem = frame.Begin(quiet_, log_file_, LogStartOfRun())) {
    Fail(kExitCantCreate, *problem);  // before anything is sent
    return status_;
  }
  if (!save_as_.empty()) {
    SaveMessage();  // no server, no dial
  } else {
    if (SmtpCli.Tls.Use != smtp::tlsNone && !SmtpCli.Tls.Verify) {
      WriteConsoleLine("> Hinweis: Das Zertifikat des Servers wird nicht geprüft (TLSNOVERIFY)");
    }
    Send();
  }
  LogEnd end;
  end.sent = GoAhead();
  end.exit_status = status_;
  end.server_id = queue_id_;
  if (save_as_.empty()) end.size = SmtpCli.MessageSize();
  frame.End(end);
  return status_;
}

LogStart TSendMail::LogStartOfRun() const {
  LogStart start;
  start.version = TESSIVA_VERSION;
  start.process_id = platform::CurrentProcessId();
  if (save_as_.empty()) start.server = SmtpCli.Host + ":" + SmtpCli.Port;  // none for /SAVEAS
  start.sender = SmtpCli.FromName;
  start.recipients = SmtpCli.RcptName.size();
  return start;
}

void TSendMail::Apply(Settings settings) {
  servers_ = {{settings.host, settings.port, TlsPolicy(settings)}};
  for (auto& [host, port] : settings.further_servers) {
    // Each server's TLS as if it were the only one: port 465 means TLS
    // from the start.
    std::swap(settings.host, host);
    std::swap(settings.port, port);
    servers_.push_back({settings.host, settings.port, TlsPolicy(settings)});
    std::swap(settings.host, host);
    std::swap(settings.port, port);
  }
  SmtpCli.Tls = TlsPolicy(settings);
  SmtpCli.BindAddress = std::move(settings.bind_address);
  SmtpCli.Timeout = settings.timeout_seconds;
  proxy_login_given_ = settings.proxy && settings.proxy->has_credentials;
  SmtpCli.Proxy = std::move(settings.proxy);
  SmtpCli.Host = std::move(settings.host);
  SmtpCli.Port = std::move(settings.port);
  SmtpCli.SignOn = std::move(settings.user_id);
  SmtpCli.FromName = std::move(settings.sender);
  SmtpCli.HdrFrom = std::move(settings.from);
  SmtpCli.HdrReplyTo = std::move(settings.reply_to);
  SmtpCli.HdrSubject = std::move(settings.subject);
  SmtpCli.HdrTo = std::move(settings.to_header);
  SmtpCli.HdrCc = std::move(settings.cc_header);
  SmtpCli.RcptName = std::move(settings.recipients);
  SmtpCli.EmailFiles = std::move(settings.attachments);
  SmtpCli.MailMessage = std::move(settings.body);
  SmtpCli.CharSet = kTextCharSet;
  save_as_ = std::move(settings.save_as);
  quiet_ = settings.quiet;
  log_file_ = std::move(settings.log_file);
  Dialer.Entry = std::move(settings.ras_profile);
  Dialer.RasUserName = std::move(settings.ras_user_name);
  Dialer.RasPassword = std::move(settings.ras_password);
  Dialer.RasHangUp = settings.ras_hang_up;
  SmtpCli.AuthUserName = std::move(settings.login);
  SmtpCli.AuthPassword = std::move(settings.password);
  SmtpCli.AuthMechanism = smtp::ParseSaslMechanism(settings.auth_mechanism);
  retries_ = settings.retries;
  retry_wait_ = static_cast<std::uint32_t>(settings.retry_wait);
  oauth_setup_ = settings.oauth_setup;
  if (const auto provider = oauth::ParseOAuthProvider(smtp::Trim(settings.oauth_provider))) {
    oauth::OAuthSettings o;
    o.provider = *provider;
    o.login = platform::TextToUtf8(SmtpCli.AuthUserName);
    o.client_id = std::move(settings.oauth_client_id);
    o.client_secret = std::move(settings.oauth_client_secret);
    o.tenant = std::move(settings.oauth_tenant);
    o.scope = std::move(settings.oauth_scope);
    o.token_url = std::move(settings.oauth_token_url);
    o.device_url = std::move(settings.oauth_device_url);
    o.auth_url = std::move(settings.oauth_auth_url);
    o.ca_file = settings.ca_file;  // /TLSNOVERIFY never reaches the token endpoints
    oauth_ = std::move(o);
  }
}

namespace {

// The console's line of a failure, for Fail, which puts "> Fehler: " before it.
std::string FailureText(const oauth::OAuthFailure& failure) {
  constexpr std::string_view kPrefix = "> Fehler: ";
  std::string line = oauth::OAuthFailureLine(failure);
  return line.starts_with(kPrefix) ? line.substr(kPrefix.size()) : line;
}

}  // namespace

void TSendMail::SetUpOAuth() {
  auto store = oauth::DefaultTokenStore(*oauth_);
  if (auto* failure = std::get_if<oauth::OAuthFailure>(&store)) {
    Fail(static_cast<ExitCode>(oauth::OAuthExitCode(*failure)), FailureText(*failure));
    return;
  }
  platform::HttpClientSettings http_settings;
  http_settings.ca_file = oauth_->ca_file;
  const std::unique_ptr<platform::HttpClient> http = platform::MakeHttpClient(http_settings);
  // Each line is on the console before the wait for the user begins.
  oauth::OAuthEnvironment env =
      oauth::SystemEnvironment(*http, [](const std::string& line) { WriteConsoleLine("> " + line); });
  const std::optional<oauth::OAuthFailure> failure =
      oauth::SetUpOAuth(*oauth_, std::get<platform::TokenStore>(store), env,
                        [] { return std::make_unique<platform::LoopbackListener>(); });
  if (failure) {
    Fail(static_cast<ExitCode>(oauth::OAuthExitCode(*failure)), FailureText(*failure));
    return;
  }
  WriteConsoleLine("> Die OAuth-Anmeldung ist gespeichert: " + std::get<platform::TokenStore>(store).File().string());
}

bool TSendMail::TakeAccessToken() {
  auto store = oauth::DefaultTokenStore(*oauth_);
  if (auto* failure = std::get_if<oauth::OAuthFailure>(&store)) {
    Fail(static_cast<ExitCode>(oauth::OAuthExitCode(*failure)), FailureText(*failure));
    return false;
  }
  platform::HttpClientSettings http_settings;
  http_settings.ca_file = oauth_->ca_file;
  const std::unique_ptr<platform::HttpClient> http = platform::MakeHttpClient(http_settings);
  oauth::OAuthEnvironment env =
      oauth::SystemEnvironment(*http, [](const std::string& line) { WriteConsoleLine("> " + line); });
  auto token = oauth::CurrentAccessToken(*oauth_, std::get<platform::TokenStore>(store), env);
  if (auto* failure = std::get_if<oauth::OAuthFailure>(&token)) {
    Fail(static_cast<ExitCode>(oauth::OAuthExitCode(*failure)), FailureText(*failure));
    return false;
  }
  SmtpCli.AuthPassword = std::move(std::get<platform::SecretString>(token));
  SmtpCli.AuthWithToken = true;
  return true;
}

void TSendMail::Send() {
  const bool dials = !Dialer.Entry.empty();
  const std::int32_t dialled = dials ? Dialer.Dial() : 0;
  if (dialled != 0) {
    Fail(kExitUnavailable, "DFÜ-Verbindung " + Dialer.Entry + " konnte nicht hergestellt werden: " +
                               dialup::TDialUp::StatusText(0, dialled) + " (" + std::to_string(dialled) + ")");
  } else {
    SendWithRetries();
  }
  // Also after a failed dial: the service may hold a half-made connection.
  if (dials && Dialer.RasHangUp) Dialer.HangUp();
}

namespace {

// Thrown through the client's WriteMessage from its line sink: the rest of
// the message is not wanted.
struct SavingStopped {};

// An interrupt reaches the program through its message queue, which
// nothing else pumps while the message is being written.
bool SavingInterrupted() {
  platform::MessageQueue::Current().ProcessMessages();
  return platform::QuitSignalReceived();
}

}  // namespace

void TSendMail::SaveMessage() {
  // The interrupt is looked for about every 64 KiB: often enough to stop
  // at once, seldom enough to cost nothing.
  constexpr std::size_t kBytesBetweenLooks = 64 * 1024;
  // A failure that an interrupt caused (a wait for a FIFO's reader or a
  // write cut short) is told as the interrupt.
  const auto fail = [this](ExitCode code, const std::string& text) {
    if (SavingInterrupted()) {
      Fail(kExitInterrupted, "Versand abgebrochen");
    } else {
      Fail(code, text);
    }
  };
  const std::string cannot_save = "Die Nachricht kann nicht gespeichert werden: ";
  std::optional<platform::OutputFile> file;
  try {
    // A FIFO may wait here for its reader.
    file.emplace(save_as_);
  } catch (const platform::InOutError& e) {
    fail(kExitCantCreate, cannot_save + e.what());
    return;
  }
  // Until the commit a regular file is a temporary one beside it, which
  // goes again on any failure or interrupt.
  std::size_t unlooked = 0;
  try {
    SmtpCli.WriteMessage([&](std::string_view line) {
      file->Write(line);
      file->Write("\r\n");
      unlooked += line.size() + 2;
      // After a failed write the rest would go nowhere.
      if (unlooked >= kBytesBetweenLooks || file->Failed()) {
        unlooked = 0;
        if (SavingInterrupted() || file->Failed()) throw SavingStopped{};
      }
    });
  } catch (const SavingStopped&) {
    // Told below: the interrupt, or the failed write by the commit.
  } catch (const smtp::SmtpException& e) {
    Fail(kExitUsage, e.what());  // the message cannot be composed from these settings
    return;
  } catch (const platform::InOutError& e) {
    fail(kExitNoInput, e.what());  // an attachment that went, or cannot be read, meanwhile
    return;
  }
  if (SavingInterrupted()) {
    file->Abandon();
    Fail(kExitInterrupted, "Versand abgebrochen");
    return;
  }
  try {
    file->Commit();
  } catch (const platform::InOutError& e) {
    fail(kExitCantCreate, cannot_save + e.what());
    return;
  }
  WriteConsoleLine("> Nachricht in " + save_as_ + " gespeichert");
}

namespace {

// The random bytes the message is made with (its Message-ID, its
// boundaries), drawn on the first attempt and given again, in the same
// order, on every later one: each attempt sends the same message.
class ReplayedRandom {
 public:
  void Rewind() { next_ = 0; }
  void Fill(unsigned char* bytes, std::size_t count) {
    if (next_ < draws_.size() && draws_[next_].size() == count) {
      std::copy(draws_[next_].begin(), draws_[next_].end(), bytes);
    } else {
      platform::FillRandom({bytes, count});
      draws_.resize(next_);
      draws_.emplace_back(bytes, bytes + count);
    }
    ++next_;
  }

 private:
  std::vector<std::vector<unsigned char>> draws_;
  std::size_t next_ = 0;
};

// The longest wait between two attempts, unless /RETRYWAIT asks for more.
constexpr std::uint32_t kLongestRetryWait = 10 * 60;

}  // namespace

void TSendMail::SendWithRetries() {
  const int attempts = retries_ + 1;
  const auto random = std::make_shared<ReplayedRandom>();
  if (retries_ > 0 && !SmtpCli.Random) {
    SmtpCli.Random = [random](unsigned char* bytes, std::size_t count) { random->Fill(bytes, count); };
  }
  if (retries_ > 0 && !SmtpCli.MessageDate) SmtpCli.MessageDate = platform::Now();
  std::uint32_t wait = retry_wait_;
  for (int attempt = 1;; ++attempt) {
    random->Rewind();
    failure_.reset();
    end_of_data_sent_ = false;
    SendMessage();
    if (GoAhead() || attempt == attempts || !MayRetry()) return;
    WriteConsoleLine("> Hinweis: Neuer Versuch in " + std::to_string(wait) + " s (" + std::to_string(attempt + 1) +
                     " von " + std::to_string(attempts) + ")");
    if (!WaitBeforeRetry(wait * 1000)) {
      // The interrupt decides the status, not the failure waited after.
      status_ = kExitOk;
      Fail(kExitInterrupted, "Versand abgebrochen");
      return;
    }
    wait = std::min(wait * 2, std::max(kLongestRetryWait, retry_wait_));
    status_ = kExitOk;
  }
}

bool TSendMail::FallsOver(const smtp::TSmtpOutcome& failed) const {
  if (status_ != kExitTempFail || platform::QuitSignalReceived()) return false;
  if (failed.Kind == smtp::ocLocalError || failed.Kind == smtp::ocLoginRefused) return false;
  return failed.Step == smtp::rqConnect || failed.Step == smtp::rqStartTls;
}

bool TSendMail::MayRetry() const {
  if (status_ != kExitTempFail || !failure_ || platform::QuitSignalReceived()) return false;
  const smtp::TSmtpOutcome& failed = *failure_;
  if (failed.FateUnknown || failed.Kind == smtp::ocLocalError || failed.Kind == smtp::ocInterrupted) return false;
  // Once the final "." went out, only the server's refusal of it says that
  // it has not kept the message; without an answer it may have.
  if (end_of_data_sent_) return failed.ReplyCode >= 400 && failed.ReplyCode <= 499;
  return true;
}

bool TSendMail::WaitBeforeRetry(std::uint32_t ms) {
  const auto ticks = [this] { return clock_.Ticks ? clock_.Ticks() : platform::GetTickCount(); };
  platform::MessageQueue& queue = platform::MessageQueue::Current();
  const std::uint32_t start = ticks();
  for (;;) {
    // An interrupt reaches the program through its message queue.
    queue.ProcessMessages();
    if (platform::QuitSignalReceived()) return false;
    const std::uint32_t passed = ticks() - start;
    if (passed >= ms) return true;
    if (clock_.WaitForMessage) {
      clock_.WaitForMessage(ms - passed);
    } else {
      queue.WaitForMessage(ms - passed);
    }
  }
}

void TSendMail::SendMessage() {
  // After the dial: the token endpoint may need the connection.
  if (oauth_ && !TakeAccessToken()) return;
  try {
    for (std::size_t next = 0;;) {
      const Server& server = servers_[next++];
      SmtpCli.Host = server.host;
      SmtpCli.Port = server.port;
      SmtpCli.Tls = server.tls;
      if (SmtpCli.SyncOpen()) break;
      // No QUIT: the failed step shows in the dialogue and in this line.
      // A failed login is the exception: the session stands (unless the
      // failure dropped it) and ends in order.
      const smtp::TSmtpOutcome failed = SmtpCli.Outcome();
      failure_ = failed;
      FailSending(failed);
      Advise(failed);
      if (next < servers_.size() && FallsOver(failed)) {
        WriteConsoleLine("> Hinweis: " + server.host + " Port " + ShownPort(server.port) +
                         " nimmt die Sitzung nicht an, weiter mit " + servers_[next].host + " Port " +
                         ShownPort(servers_[next].port));
        status_ = kExitOk;
        continue;
      }
      if (failed.Kind == smtp::ocLoginRefused && !platform::QuitSignalReceived()) SmtpCli.SyncQuit();
      return;
    }
    if (!SmtpCli.SyncMail()) {
      const smtp::TSmtpOutcome failed = SmtpCli.Outcome();
      failure_ = failed;
      FailSending(failed);
      Advise(failed);
      // The session still stands unless the failure dropped it (a lost or
      // cut-off transfer, a time-out): it ends as after a success, so that
      // the server sees the client leave. Quit sends nothing without it.
      // After an interrupt the user wants out at once.
      if (!platform::QuitSignalReceived()) SmtpCli.SyncQuit();
      return;
    }
    queue_id_ = SmtpCli.Outcome().QueueId;
    // The message has been handed over; how QUIT goes changes nothing,
    // unless its reply shows that the replies were out of order.
    if (!SmtpCli.SyncQuit() && SmtpCli.Outcome().FateUnknown) Report(SmtpCli.Outcome());
  } catch (const platform::Exception& e) {
    Fail(kExitTempFail, e.what());
  }
}

void TSendMail::FailSending(const smtp::TSmtpOutcome& outcome) {
  if (SmtpCli.ExceedsSizeLimit()) {
    // Found before MAIL FROM: the server's limit, not a reply of its.
    Fail(kExitUnavailable, "Die Nachricht ist zu groß für den Server (" + std::to_string(*SmtpCli.MessageSize()) +
                               " Bytes, höchstens " + std::to_string(SmtpCli.Capabilities().size_limit) + ")");
    return;
  }
  const std::vector<smtp::TRefusedRecipient>& refused = SmtpCli.RefusedRecipients();
  // Each refused recipient has its line; the first refusal decides.
  for (const smtp::TRefusedRecipient& recipient : refused) {
    Fail(ReplyClass(recipient.Code), "Empfänger " + recipient.Address + " abgelehnt: " + recipient.Reply);
  }
  const bool recipient_refusal = (outcome.Kind == smtp::ocRefusedPermanently ||
                                  outcome.Kind == smtp::ocRefusedTemporarily) &&
                                 outcome.Step == smtp::rqRcptTo;
  if (!refused.empty() && recipient_refusal) return;  // told already
  Report(outcome);
}

// Every way a request can end, its exit status and its line: the one place
// where the client's outcome becomes what the user is told.
void TSendMail::Report(const smtp::TSmtpOutcome& outcome) {
  // An interrupt ends the client's wait as its time-out does.
  const smtp::TSmtpOutcomeKind kind = platform::QuitSignalReceived() ? smtp::ocInterrupted : outcome.Kind;
  const std::string reason = outcome.Text.empty() ? "Die Nachricht wurde nicht versandt" : outcome.Text;
  switch (kind) {
    case smtp::ocSent: return;
    case smtp::ocRefusedPermanently:
    case smtp::ocRefusedTemporarily: Fail(ReplyClass(outcome.ReplyCode), reason); return;
    case smtp::ocLoginRefused: FailLogin(outcome); return;
    case smtp::ocTlsFailed:
      if (const std::optional<TlsFailureReport> tls = TlsFailureOf(SmtpCli)) {
        Fail(tls->code, tls->text);
      } else {
        Fail(kExitTempFail, reason);
      }
      return;
    case smtp::ocConnectionFailed:
      if (const std::optional<TlsFailureReport> failure = ConnectionFailureOf(
              outcome.SocketError, SmtpCli.ProxyReason(), proxy_login_given_, SmtpCli.Tls.ClientCertificate)) {
        Fail(failure->code, failure->text);
        return;
      }
      Fail(IsLookupError(outcome.SocketError) ? kExitNoHost : kExitTempFail, reason);
      return;
    case smtp::ocTimeOut: Fail(kExitTempFail, reason); return;
    case smtp::ocProtocolError:
      if (outcome.FateUnknown) {
        const std::string reply = outcome.ReplyLines.empty() ? std::string() : outcome.ReplyLines.back();
        Fail(ReplyClass(outcome.ReplyCode), "Der Server hat außer der Reihe geantwortet (" +
                                                smtp::ShownReplyText(reply) +
                                                "); ob die Nachricht angenommen wurde, ist ungewiss");
        return;
      }
      // A server that does not speak SMTP will not take the message on a retry.
      Fail(kExitUnavailable, reason);
      return;
    case smtp::ocInterrupted: Fail(kExitInterrupted, "Versand abgebrochen"); return;
    case smtp::ocLocalError: Fail(kExitTempFail, reason); return;
  }
}

void TSendMail::Advise(const smtp::TSmtpOutcome& outcome) {
  if (platform::QuitSignalReceived()) return;
  const std::string& address = SmtpCli.PeerAddress();
  const bool access_denied =
      std::ranges::any_of(SmtpCli.RefusedRecipients(), [](const smtp::TRefusedRecipient& recipient) {
        return smtp::EnhancedStatusCode(recipient.Reply).starts_with("5.7.");
      });
  const HintFacts facts{
      .outcome = outcome,
      .server = SmtpCli.Host + (address.empty() || address == SmtpCli.Host ? "" : " (" + address + ")") + " Port " +
                ShownPort(SmtpCli.Port),
      .host = SmtpCli.Host,
      .tls_use = SmtpCli.Tls.Use,
      .request_error = SmtpCli.RequestError(),
      .certificate = SmtpCli.TlsSession().Problem,
      .ca_file_given = !SmtpCli.Tls.CaFile.empty(),
      .login = SmtpCli.AuthUserName,
      .auth_offered = SmtpCli.Capabilities().auth,
      .access_denied = access_denied,
  };
  for (const HintRow& hint : kHints) {
    if (hint.applies(facts)) {
      WriteConsoleLine("> Hinweis: " + hint.text(facts));
      return;
    }
  }
}

void TSendMail::FailLogin(const smtp::TSmtpOutcome& outcome) {
  const smtp::TAuthFailure& failure = SmtpCli.AuthFailure();
  switch (failure.Kind) {
    case smtp::afNone:
      Fail(kExitTempFail, outcome.Text.empty() ? "Die Nachricht wurde nicht versandt" : outcome.Text);
      return;
    case smtp::afRefused: {
      // The server's reply, with what it said in the exchange if anything.
      std::string reply = failure.Text;
      if (!failure.ServerMessage.empty()) reply += " (" + failure.ServerMessage + ")";
      const std::int32_t code = outcome.ReplyCode;
      if (code == 535) {
        Fail(kExitNoPermission, "Anmeldung abgelehnt: " + reply);
      } else if (code == 534 || code == 538) {
        Fail(kExitNoPermission, reply);  // too weak a mechanism, or not without encryption
      } else {
        Fail(ReplyClass(code), reply);
      }
      return;
    }
    case smtp::afServerError:
      Fail(kExitNoPermission, "Anmeldung abgelehnt: " + failure.Text);
      return;
    case smtp::afInTheClear:
      Fail(kExitUnavailable, "Anmeldedaten werden nicht unverschlüsselt gesendet: der Server " +
                                 SmtpCli.PeerAddress() +
                                 " ist nicht dieser Rechner (ohne TLS nur an 127.0.0.0/8 oder ::1)");
      return;
    case smtp::afNothingOffered: Fail(kExitUnavailable, "Der Server bietet keine Anmeldung an"); return;
    case smtp::afNotOffered:
      Fail(kExitUnavailable, "Anmeldeverfahren " +
                                 (failure.Mechanism.empty() ? std::string("SCRAM-SHA-256, PLAIN oder LOGIN")
                                                            : failure.Mechanism) +
                                 " wird vom Server nicht angeboten (angeboten: " + failure.Offered + ")");
      return;
    case smtp::afServerNotVerified:
      Fail(kExitUnavailable, "Der Server hat sich bei der Anmeldung nicht ausgewiesen");
      return;
    case smtp::afMalformedChallenge:
      Fail(kExitUnavailable, "Ungültige Aufforderung des Servers bei der Anmeldung: " + failure.Text);
      return;
    case smtp::afUnusableCredentials:
      Fail(kExitUsage, "Die Anmeldedaten lassen sich mit " + failure.Mechanism + " nicht senden: " + failure.Text);
      return;
  }
}

ExitCode TSendMail::ReplyClass(std::int32_t code) {
  if (code >= 500 && code <= 599) return kExitUnavailable;
  return kExitTempFail;  // a 4xx, or a reply of no known class, may pass
}

}  // namespace tessiva::frontend
