// The send job: gathers one message's settings (settings.h), tells the
// problems found, dials if asked to, sends the message and echoes the SMTP
// dialogue; or, with /SAVEAS, writes the message to a file instead, with
// no server and no dial.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/exit_codes.h"
#include "frontend/ext_dial_up.h"
#include "frontend/log_file.h"
#include "frontend/options.h"
#include "frontend/settings.h"
#include "frontend/transfer_progress.h"
#include "oauth/provider.h"
#include "smtp/sync_smtp_cli.h"

namespace tessiva::frontend {

class TSendMail {
 public:
  // `clock`: what the client's time-outs are measured by; empty, the
  // system's.
  explicit TSendMail(const CommandLine& line = CommandLine::Current(), smtp::TWaitClock clock = {});
  TSendMail(const TSendMail&) = delete;
  TSendMail& operator=(const TSendMail&) = delete;

  // The whole job, once. Returns the exit status: 0 when the server accepted
  // the message (or it was saved), else the code of the first failure
  // (exit_codes.h).
  int Run();

  // The client's OnCommand and OnResponse: each line with "> " in front.
  void ShowCommand(smtp::TCustomSmtpClient* Sender, const std::string& Msg);
  void ShowResponse(smtp::TCustomSmtpClient* Sender, const std::string& Msg);
  // The client's OnTlsSession: what the session agreed on, and whether the
  // certificate was checked.
  void ShowTlsSession(smtp::TCustomSmtpClient* Sender, const platform::TlsInfo& Session);
  // The client's OnGetData: the job has no lines beyond MailMessage.
  void CheckMoreData(smtp::TCustomSmtpClient* Sender, std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen,
                     bool& More);
  // The client's OnProgress, where standard error is a terminal: the
  // progress line, from the server's go-ahead until the data has left
  // (after the final "."), or to the next reply or the failure's line.
  void ShowProgress(smtp::TCustomSmtpClient* Sender, std::uint64_t Sent, std::uint64_t Total);

 private:
  // Every setting into the client and the dialer.
  void Apply(Settings settings);
  void Send();
  // The log's first line: the run as the settings give it.
  LogStart LogStartOfRun() const;
  // The attempts of /RETRY: one, then another after each failure for the
  // time being, with the waits between them.
  void SendWithRetries();
  // Whether the failed attempt may be made again: a failure for the time
  // being, and nothing that would make the server hold the message twice.
  bool MayRetry() const;
  // Waits `ms` on the client's clock, serving the message queue; false
  // when the application is terminating.
  bool WaitBeforeRetry(std::uint32_t ms);
  // One attempt: connect, send, quit.
  void SendMessage();
  // /OAUTHSETUP: the first login, its tokens saved.
  void SetUpOAuth();
  // The access token as the login's password; false (told) where there is none.
  bool TakeAccessToken();
  // The message as DATA would carry it, with CR LF, into the /SAVEAS file:
  // whole or not at all (a device or FIFO is written straight into). An
  // interrupt stops it within a moment and leaves no file behind.
  void SaveMessage();
  // Tells why the open or mail step failed: each refused recipient, and the
  // client's reason unless those have said it.
  void FailSending(const smtp::TSmtpOutcome& outcome);
  // The exit status and the line of an outcome other than a success.
  void Report(const smtp::TSmtpOutcome& outcome);
  // After the failure's line, what to check where the failure suggests a
  // mistake in the settings: one "> Hinweis: " line, or none.
  void Advise(const smtp::TSmtpOutcome& outcome);
  // A failed login: its line and exit status, from what the client
  // recorded of it.
  void FailLogin(const smtp::TSmtpOutcome& outcome);
  // A reply code's exit status: permanent for a 5xx, else temporary.
  static ExitCode ReplyClass(std::int32_t code);

  // Writes "> Fehler: " and the text; the first failure decides the status.
  void Fail(ExitCode code, const std::string& text);
  bool GoAhead() const { return status_ == kExitOk; }

  // Destroyed in the opposite order: the client first, then the dialer.
  TExtDialUp Dialer;
  smtp::TSyncSmtpCli SmtpCli;
  bool proxy_login_given_ = false;  // whether /PROXY held a login, for its failure's line

  // The servers of HOST, in order, each with its port and its TLS.
  struct Server {
    std::string host;
    std::string port;
    smtp::TSmtpTlsPolicy tls;
  };
  std::vector<Server> servers_;
  // Whether a failed open lets the next server be tried: the server did
  // not take the session (connection, greeting, STARTTLS, handshake), for
  // the time being.
  bool FallsOver(const smtp::TSmtpOutcome& failed) const;

  // The clock of the client's waits, and of the waits between attempts.
  const smtp::TWaitClock clock_;
  int retries_ = 0;
  std::uint32_t retry_wait_ = 30;  // seconds before the first new attempt
  // The outcome of the attempt's failed step, where one failed.
  std::optional<smtp::TSmtpOutcome> failure_;
  // The attempt's final "." went out: the server may hold the message.
  bool end_of_data_sent_ = false;

  const CommandLine line_;
  std::string save_as_;  // empty: the message is sent
  bool quiet_ = false;
  std::string log_file_;
  std::string queue_id_;  // the server's id for the message it took
  std::optional<oauth::OAuthSettings> oauth_;  // none: no OAuth login
  bool oauth_setup_ = false;
  ExitCode status_ = kExitOk;

  TransferProgress progress_;
};

}  // namespace tessiva::frontend
