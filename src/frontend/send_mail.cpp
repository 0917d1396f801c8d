#include "frontend/send_mail.h"

#include <optional>
#include <string_view>
#include <utility>

#include "frontend/console.h"
#include "frontend/security.h"
#include "frontend/settings.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/quit_signals.h"
#include "platform/socket_errors.h"

namespace tessiva::frontend {

namespace {

constexpr std::string_view kTimeoutMessage = "426 Timeout";

bool IsLookupError(int error) {
  return error >= platform::WSAHOST_NOT_FOUND && error <= platform::WSANO_DATA;
}

}  // namespace

TSendMail::TSendMail(const CommandLine& line) : line_(line) {
  SmtpCli.OnCommand = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowCommand(sender, msg); };
  SmtpCli.OnResponse = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { ShowResponse(sender, msg); };
  SmtpCli.OnTlsSession = [this](smtp::TCustomSmtpClient* sender, const platform::TlsInfo& session) {
    ShowTlsSession(sender, session);
  };
  SmtpCli.OnGetData = [this](smtp::TCustomSmtpClient* sender, std::int32_t line_num, char* msg_line,
                             std::int32_t max_len, bool& more) {
    CheckMoreData(sender, line_num, msg_line, max_len, more);
  };
  // Only a terminal watches the transfer; elsewhere the lines go uncounted.
  if (progress_.Enabled()) {
    SmtpCli.OnDisplay = [this](smtp::TCustomSmtpClient* sender, const std::string& msg) { CountDataLine(sender, msg); };
  }
  // The dialer reports through Dial's result alone.
  Dialer.DialMode = dialup::TDialMode::dmSync;
}

void TSendMail::ShowCommand(smtp::TCustomSmtpClient*, const std::string& Msg) {
  EndTransfer(Msg == ".");
  WriteConsoleLine("> " + Msg);
}

void TSendMail::ShowResponse(smtp::TCustomSmtpClient*, const std::string& Msg) {
  last_reply_ = Msg;
  progress_.Pause();
  WriteConsoleLine("> " + Msg);
  if (Msg.starts_with("354")) BeginTransfer();
}

void TSendMail::ShowTlsSession(smtp::TCustomSmtpClient*, const platform::TlsInfo& Session) {
  for (const std::string& line : TlsSessionLines(Session)) WriteConsoleLine("> " + line);
}

void TSendMail::CheckMoreData(smtp::TCustomSmtpClient*, std::int32_t, char*, std::int32_t, bool& More) {
  // Every line of the text is in MailMessage and has been sent by now.
  More = false;
}

void TSendMail::CountDataLine(smtp::TCustomSmtpClient*, const std::string& Msg) {
  // A line of the data shows as "> " and the line: as many bytes as the
  // line and its CR LF. Replies show with "< "; commands come only outside
  // the transfer.
  if (!data_sent_ || !Msg.starts_with("> ")) return;
  *data_sent_ += Msg.size();
  progress_.Report(*data_sent_, MessageSize());
}

void TSendMail::BeginTransfer() {
  data_sent_ = 0;
  progress_.Report(0, MessageSize());
}

void TSendMail::EndTransfer(bool whole) {
  // The final "." follows the last line: the line ends at 100 %.
  if (whole && data_sent_) progress_.Report(MessageSize(), MessageSize());
  data_sent_.reset();
  progress_.End();
}

// The size of the data as the client computed it ahead; where it could not
// (0) the progress line stays off.
std::uint64_t TSendMail::MessageSize() const { return SmtpCli.MessageSize().value_or(0); }

void TSendMail::Fail(ExitCode code, const std::string& text) {
  EndTransfer(false);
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
  if (!save_as_.empty()) {
    SaveMessage();  // no server, no dial
    return status_;
  }
  if (SmtpCli.Tls.Use != smtp::tlsNone && !SmtpCli.Tls.Verify) {
    WriteConsoleLine("> Hinweis: Das Zertifikat des Servers wird nicht geprüft (TLSNOVERIFY)");
  }
  Send();
  return status_;
}

void TSendMail::Apply(Settings settings) {
  SmtpCli.Tls = TlsPolicy(settings);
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
  Dialer.Entry = std::move(settings.ras_profile);
  Dialer.RasUserName = std::move(settings.ras_user_name);
  Dialer.RasPassword = std::move(settings.ras_password);
  Dialer.RasHangUp = settings.ras_hang_up;
  SmtpCli.AuthUserName = std::move(settings.login);
  SmtpCli.AuthPassword = std::move(settings.password);
  SmtpCli.AuthMechanism = smtp::ParseSaslMechanism(settings.auth_mechanism);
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

void TSendMail::SaveMessage() {
  std::optional<platform::ReplacingFile> file;
  try {
    file.emplace(save_as_);
  } catch (const platform::InOutError& e) {
    Fail(kExitCantCreate, "Die Nachricht kann nicht gespeichert werden: " + std::string(e.what()));
    return;
  }
  // Until the commit the file is a temporary one beside it, which goes
  // again on any failure.
  try {
    SmtpCli.WriteMessage([&file](std::string_view line) {
      file->Write(line);
      file->Write("\r\n");
    });
  } catch (const smtp::SmtpException& e) {
    Fail(kExitUsage, e.what());  // the message cannot be composed from these settings
    return;
  } catch (const platform::InOutError& e) {
    Fail(kExitNoInput, e.what());  // an attachment that went, or cannot be read, meanwhile
    return;
  }
  try {
    file->Commit();
  } catch (const platform::InOutError& e) {
    Fail(kExitCantCreate, "Die Nachricht kann nicht gespeichert werden: " + std::string(e.what()));
    return;
  }
  WriteConsoleLine("> Nachricht in " + save_as_ + " gespeichert");
}

void TSendMail::SendMessage() {
  try {
    if (!SmtpCli.SyncOpen()) {
      // No QUIT: the failed step shows in the dialogue and in this line.
      // A failed login is the exception: the session stands (unless the
      // failure dropped it) and ends in order.
      FailSending();
      if (LoginFailed() && !platform::QuitSignalReceived()) SmtpCli.SyncQuit();
      return;
    }
    if (!SmtpCli.SyncMail()) {
      FailSending();
      // The session still stands unless the failure dropped it (a lost or
      // cut-off transfer, a time-out): it ends as after a success, so that
      // the server sees the client leave. Quit sends nothing without it.
      // After an interrupt the user wants out at once.
      if (!platform::QuitSignalReceived()) SmtpCli.SyncQuit();
      return;
    }
    // The message has been handed over; how QUIT goes changes nothing.
    SmtpCli.SyncQuit();
  } catch (const platform::Exception& e) {
    Fail(kExitTempFail, e.what());
  }
}

void TSendMail::FailSending() {
  if (LoginFailed() && !platform::QuitSignalReceived()) {
    FailLogin();
    return;
  }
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
  if (!refused.empty() && SmtpCli.ErrorMessage() == refused.front().Reply) return;  // told already
  Fail(FailureCode(), FailureText());
}

bool TSendMail::LoginFailed() const { return SmtpCli.AuthFailure().Kind != smtp::afNone; }

void TSendMail::FailLogin() {
  const smtp::TAuthFailure& failure = SmtpCli.AuthFailure();
  switch (failure.Kind) {
    case smtp::afNone: return;
    case smtp::afRefused: {
      // The server's reply, with what it said in the exchange if anything.
      std::string reply = failure.Text;
      if (!failure.ServerMessage.empty()) reply += " (" + failure.ServerMessage + ")";
      const std::int32_t code = SmtpCli.StatusCode();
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

ExitCode TSendMail::FailureCode() const {
  // An interrupt ends the client's wait as its time-out does.
  if (platform::QuitSignalReceived()) return kExitInterrupted;
  if (TimedOut()) return kExitTempFail;
  if (IsLookupError(SmtpCli.RequestError())) return kExitNoHost;
  if (const std::optional<TlsFailureReport> tls = TlsFailureOf(SmtpCli)) return tls->code;
  // A server that does not speak SMTP will not take the message on a retry.
  if (SmtpCli.LastResponse().starts_with(smtp::kInvalidReplyFailure)) return kExitUnavailable;
  // A refusal by the server: the client's last text is a reply line it
  // received. Its own failures (connection, lookup) also carry the code
  // 500, but in a text the server never sent.
  if (!last_reply_.empty() && SmtpCli.LastResponse() == last_reply_) return ReplyClass(SmtpCli.StatusCode());
  // A refused, failed or lost connection may pass.
  return kExitTempFail;
}

std::string TSendMail::FailureText() const {
  if (platform::QuitSignalReceived()) return "Versand abgebrochen";
  if (!TimedOut()) {
    if (const std::optional<TlsFailureReport> tls = TlsFailureOf(SmtpCli)) return tls->text;
  }
  const std::string& reason = SmtpCli.ErrorMessage();
  return reason.empty() ? "Die Nachricht wurde nicht versandt" : reason;
}

bool TSendMail::TimedOut() const {
  return SmtpCli.StatusCode() == 426 && SmtpCli.ErrorMessage() == kTimeoutMessage;
}

}  // namespace tessiva::frontend
