// The STARTTLS request (RFC 3207): the command, its 220, and the upgrade
// of the standing connection to TLS.
#include <string>

#include "platform/socket_errors.h"
#include "smtp/custom_smtp_client.h"

namespace tessiva::smtp {

platform::TlsSettings TCustomSmtpClient::SocketTlsSettings() const {
  platform::TlsSettings Settings = Tls;
  Settings.ServerName = Host;
  // Only where the session would otherwise go unencrypted.
  Settings.ContinueUnverified = Tls.ContinueUnverified && Tls.Use == tlsIfOffered;
  return Settings;
}

void TCustomSmtpClient::StartTls() {
  if (Encrypted()) throw SmtpException("SMTP session already encrypted");
  FTlsFailure = tlsfNone;
  ExecCommand(rqStartTls, "STARTTLS", {220}, &TCustomSmtpClient::StartTlsReplied);
}

void TCustomSmtpClient::StartTlsReplied() {
  if (FRequestResult != 0) {
    // A refusal (454: not now) leaves the session as it was, unencrypted.
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  if (Reader.HasUnread()) {
    // Whatever came with the 220 was put in by someone on the way, to be
    // read as the encrypted server's replies. Nothing more is sent.
    Reader.Clear();
    FailTls(platform::TLS_E_PLAINTEXT, "unencrypted data received behind the reply to STARTTLS");
    DropConnection();
    return;
  }
  SetState(smtpTlsHandshake);
  Socket.OnTlsDone = [this](std::uint16_t Error) { Notify(&TCustomSmtpClient::UpgradeDone, Error); };
  Socket.StartTls(SocketTlsSettings());
}

void TCustomSmtpClient::UpgradeDone(std::uint16_t Error) {
  Socket.OnTlsDone = nullptr;
  if (Error != 0) {
    // The socket has ended the connection; its closing comes later and
    // finds the request completed.
    Connected = false;
    FailTls(Error, Socket.TlsSession().Reason);
    return;
  }
  // What the server said in plain text may have been put in on the way.
  ForgetCapabilities();
  DoTlsSession();
  DoRequestDone(0);
}

// A server that strips STARTTLS from its offer gets no message in plain
// text for it.
void TCustomSmtpClient::RefuseUnencrypted() {
  FStep = rqStartTls;
  NoteFailure(ocTlsFailed);
  FTlsFailure = tlsfNotOffered;
  SetLocalFailure("The server does not offer STARTTLS, and the session must be encrypted");
  EndRequest(500);
}

void TCustomSmtpClient::FailTls(std::uint16_t Error, const std::string& Reason) {
  NoteFailure(ocTlsFailed, Error);
  FTlsFailure = tlsfHandshake;
  SetLocalFailure(SocketFailureText(Error) + (Reason.empty() ? "" : ": " + Reason));
  DoRequestDone(Error);
}

}  // namespace tessiva::smtp
