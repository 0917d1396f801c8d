// The client's login (RFC 4954): the session runs the exchange; the
// client gives it the mechanism, made for the user, and whether the login
// may go out on this connection.
#include <string>
#include <utility>

#include "platform/text_encoding.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/login_policy.h"

namespace tessiva::smtp {

std::unique_ptr<SaslMechanism> TCustomSmtpClient::NewSaslMechanism(SaslMechanismId Id, std::string_view UserName,
                                                                   platform::SecretString Secret) {
  return MakeSaslMechanism(Id, UserName, std::move(Secret));
}

void TCustomSmtpClient::Auth() {
  CheckCanSend();
  if (AuthUserName.empty()) throw SmtpException("AUTH: no user name given");
  BeginCommand(rqAuth);
  RunSessionActions(Session.Auth(MaySendCredentials(Encrypted(), Socket.PeerAddress()), Socket.PeerAddress(),
                                 AuthMechanism, AuthWithToken, [this](SaslMechanismId Id) {
                                   return NewSaslMechanism(Id, platform::TextToUtf8(AuthUserName),
                                                           platform::SecretTextToUtf8(AuthPassword.View()));
                                 }));
}

}  // namespace tessiva::smtp
