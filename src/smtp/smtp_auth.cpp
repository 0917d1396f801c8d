// The client's login (RFC 4954): AUTH, and the exchange of its mechanism
// one line per step. The mechanism makes every line; the client sends its
// bytes, shows its display form and hands it each 334 challenge.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "platform/text_encoding.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/login_policy.h"

namespace tessiva::smtp {

namespace {

TAuthFailureKind KindOf(SaslFailureKind Kind) {
  switch (Kind) {
    case SaslFailureKind::kUnusableCredentials: return afUnusableCredentials;
    case SaslFailureKind::kMalformedChallenge: return afMalformedChallenge;
    case SaslFailureKind::kServerNotVerified: return afServerNotVerified;
    case SaslFailureKind::kServerError: return afServerError;
  }
  return afMalformedChallenge;
}

std::string JoinWords(const std::vector<std::string>& Words) {
  std::string Joined;
  for (const std::string& Word : Words) {
    if (!Joined.empty()) Joined += ' ';
    Joined += Word;
  }
  return Joined;
}

// What follows "334 ": the challenge, base64 or empty.
std::string_view ChallengeOf(std::string_view Reply) { return Reply.substr(std::min<std::size_t>(4, Reply.size())); }

}  // namespace

std::unique_ptr<SaslMechanism> TCustomSmtpClient::NewSaslMechanism(SaslMechanismId Id, std::string_view UserName,
                                                                   platform::SecretString Secret) {
  return MakeSaslMechanism(Id, UserName, std::move(Secret));
}

void TCustomSmtpClient::Auth() {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  if (AuthUserName.empty()) throw SmtpException("AUTH: no user name given");
  if (!InSequence()) RequestType = rqAuth;
  if (RequestDone && !InSequence()) FPending = {};  // a request of its own begins
  FStep = rqAuth;
  FAuthFailure = {};
  AuthExchange.reset();

  // Decided on the address the connection went to, not on the name: a
  // name may say anything about where it leads.
  if (!MaySendCredentials(Encrypted(), Socket.PeerAddress())) {
    FailAuth(afInTheClear, "Login refused: the session is not encrypted and the server (" + Socket.PeerAddress() +
                               ") is not on this machine");
    return;
  }
  // The AUTH of the last EHLO: after STARTTLS that of the encrypted session.
  if (!FCapabilities.auth) {
    FailAuth(afNothingOffered, "The server offers no login (AUTH)");
    return;
  }
  const std::string Offered = JoinWords(FCapabilities.auth_mechanisms);
  const SaslChoice Choice =
      AuthWithToken ? ChooseOAuthSaslMechanism(Offered) : ChooseSaslMechanism(Offered, AuthMechanism);
  FAuthFailure.Offered = Choice.offered;
  switch (Choice.outcome) {
    case SaslChoice::Outcome::kChosen: break;
    case SaslChoice::Outcome::kNothingOffered:
      FailAuth(afNothingOffered, "The server offers AUTH without a mechanism");
      return;
    case SaslChoice::Outcome::kNoneOffered:
      FailAuth(afNotOffered, std::string(AuthWithToken ? "The server offers neither OAUTHBEARER nor XOAUTH2"
                                                       : "The server offers none of SCRAM-SHA-256, PLAIN and LOGIN") +
                                 " (it offers " + Choice.offered + ")");
      return;
    case SaslChoice::Outcome::kAskedNotOffered:
      FAuthFailure.Mechanism = SaslMechanismName(Choice.mechanism);
      FailAuth(afNotOffered, "The server does not offer " + FAuthFailure.Mechanism + " (it offers " + Choice.offered +
                                 ")");
      return;
  }
  FAuthFailure.Mechanism = SaslMechanismName(Choice.mechanism);

  AuthExchange = NewSaslMechanism(Choice.mechanism, platform::TextToUtf8(AuthUserName),
                                  platform::SecretTextToUtf8(AuthPassword.View()));
  SaslStep First = AuthExchange->Start();
  if (const auto* Failure = std::get_if<SaslFailure>(&First)) {
    FailAuth(KindOf(Failure->kind), Failure->text);  // nothing was sent
    return;
  }
  SendSecretCommand(std::get<SaslLine>(First));
}

// Nothing more is sent for this login: the request fails as a local one.
void TCustomSmtpClient::FailAuth(TAuthFailureKind Kind, std::string Text) {
  AuthExchange.reset();
  NoteFailure(ocLoginRefused);
  FAuthFailure.Kind = Kind;
  FAuthFailure.Text = std::move(Text);
  SetLocalFailure(FAuthFailure.Text);
  EndRequest(500);
}

// As ExecCommand, for a line that may carry a secret: the console and the
// events see its display form; its bytes go to the socket alone, which
// wipes its copy once written. Base64 and the mechanism's name hold no
// line break.
void TCustomSmtpClient::SendSecretCommand(const SaslLine& Line) {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  ExpectReply({235, 334}, &TCustomSmtpClient::AuthReplied);
  if (!InSequence()) RequestType = rqAuth;
  FStep = rqAuth;
  if (RequestDone && !InSequence()) FPending = {};  // a request of its own begins
  RequestDone = false;
  SetState(smtpWaitingResponse);
  DoCommand(Line.display);
  DoDisplay("> " + Line.display);
  if (Socket.State() != platform::SocketState::wsConnected) return;
  Socket.PutSecretInSendBuffer(Line.bytes.View().data(), Line.bytes.Size());
  Socket.SendStr("\r\n");
}

void TCustomSmtpClient::AuthReplied() {
  if (FRequestResult != 0) {
    // 535, 534, 538, 454...: the reply says why.
    NoteFailure(ocLoginRefused);
    FAuthFailure.Kind = afRefused;
    FAuthFailure.Text = FLastResponse;
    if (AuthExchange) FAuthFailure.ServerMessage = AuthExchange->ServerMessage();
    AuthExchange.reset();
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  if (!AuthExchange) throw SmtpException("Program error: no login under way");
  if (FStatusCode == 334) {
    SetState(smtpInternalReady, StateNotice::Skip);
    SaslStep Next = AuthExchange->Answer(ChallengeOf(FLastResponse));
    if (const auto* Failure = std::get_if<SaslFailure>(&Next)) {
      CancelAuth(*Failure);
      return;
    }
    SendSecretCommand(std::get<SaslLine>(Next));
    return;
  }
  // 235: the server took the login; SCRAM's server must have proved itself.
  const std::optional<SaslFailure> Unfinished = AuthExchange->Finish();
  AuthExchange.reset();
  if (Unfinished) {
    NoteFailure(ocLoginRefused);
    FAuthFailure.Kind = KindOf(Unfinished->kind);
    FAuthFailure.Text = Unfinished->text;
    SetLocalFailure(Unfinished->text);
    DoRequestDone(500);
    return;
  }
  DoRequestDone(0);
}

// RFC 4954: a line "*" ends the exchange, and the server answers 501.
// The failure is the client's, whatever that answer says.
void TCustomSmtpClient::CancelAuth(const SaslFailure& Failure) {
  NoteFailure(ocLoginRefused);
  FAuthFailure.Kind = KindOf(Failure.kind);
  FAuthFailure.Text = Failure.text;
  FAuthFailure.ServerMessage = AuthExchange->ServerMessage();
  AuthExchange.reset();
  SetLocalFailure(Failure.text);
  ExecCommand(rqAuth, "*", {501}, &TCustomSmtpClient::AuthCancelled);
}

void TCustomSmtpClient::AuthCancelled() {
  SetLocalFailure(FAuthFailure.Text);
  DoRequestDone(500);
}

}  // namespace tessiva::smtp
