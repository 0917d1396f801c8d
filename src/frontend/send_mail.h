// The send job: gathers one message's settings from the ".INI" file beside
// the executable, script files and command-line options, checks them,
// dials if asked to, sends the message and echoes the SMTP dialogue.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/exit_codes.h"
#include "frontend/ext_dial_up.h"
#include "frontend/options.h"
#include "smtp/sync_smtp_cli.h"

namespace tessiva::frontend {

class TSendMail {
 public:
  explicit TSendMail(const CommandLine& line = CommandLine::Current());
  TSendMail(const TSendMail&) = delete;
  TSendMail& operator=(const TSendMail&) = delete;

  // The whole job, once. Returns the exit status: 0 when the server accepted
  // the message, else the code of the first failure (exit_codes.h).
  int Run();

  // Applies one script file to the client and the dialer. The caller has
  // made sure it exists; one that cannot be read raises platform::InOutError.
  void ReadScript(const std::string& file_name);

  // The client's OnCommand and OnResponse: each line with "> " in front.
  void ShowCommand(smtp::TCustomSmtpClient* Sender, const std::string& Msg);
  void ShowResponse(smtp::TCustomSmtpClient* Sender, const std::string& Msg);
  // The client's OnGetData: the job has no lines beyond MailMessage.
  void CheckMoreData(smtp::TCustomSmtpClient* Sender, std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen,
                     bool& More);

 private:
  // A setting that a script key or an option writes.
  enum class Setting {
    kHost,
    kUserId,
    kSender,
    kReplyTo,
    kSubject,
    kTo,
    kCc,
    kBcc,
    kAttachments,
    kRasProfile,
    kRasPassword,
    kRasUserName,
    kRasHangUp,
  };

  void ReadScriptFiles();
  void ApplyOptions();
  void ApplyOption(const char* name, Setting setting);
  void ApplyBodyOption();
  void ApplySetting(Setting setting, const std::string& value);
  // Whether the value goes into an SMTP command or a header line.
  static bool GoesOnTheWire(Setting setting);
  void AddRecipients(const std::string& value, std::string* header);
  void CheckRecipients();
  void CheckAttachments();
  void CheckLineLengths();
  void ApplyServerAddress();
  void Send();
  void SendMessage();
  // Tells why the open or mail step failed: each refused recipient, and the
  // client's reason unless those have said it.
  void FailSending();
  ExitCode FailureCode() const;
  // A reply code's exit status: permanent for a 5xx, else temporary.
  static ExitCode ReplyClass(std::int32_t code);

  // Writes "> Fehler: " and the text; the first failure decides the status.
  void Fail(ExitCode code, const std::string& text);
  bool GoAhead() const { return status_ == kExitOk; }

  // Destroyed in the opposite order: the client first, then the dialer.
  TExtDialUp Dialer;
  smtp::TSyncSmtpCli SmtpCli;

  const CommandLine line_;
  // The arguments read as options: all of them, less a first argument that
  // named a script (a path such as /scripts/mail.txt is no /SCRIPT option).
  CommandLine options_;
  // The reply line received last, to tell a server's refusal from a failure
  // of our own.
  std::string last_reply_;
  ExitCode status_ = kExitOk;
};

}  // namespace tessiva::frontend
