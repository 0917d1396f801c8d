// The STARTTLS request (RFC 3207): the command, its 220, and the upgrade
// of the standing connection to TLS.
#include <string>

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
  CheckCanSend();
  SessionActions Actions = Session.StartTls();
  FTlsFailure = tlsfNone;
  BeginCommand(rqStartTls);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::UpgradeDone(std::uint16_t Error) {
  Socket.OnTlsDone = nullptr;
  // A failed handshake has ended the connection; its closing comes later
  // and finds the request completed.
  if (Error != 0) Connected = false;
  RunSessionActions(Session.TlsDone(Error, Socket.TlsSession().Reason));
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

}  // namespace tessiva::smtp
