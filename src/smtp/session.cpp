// The session's states and the reply handling of each, in one place.
#include "smtp/session.h"

#include <algorithm>
#include <string_view>
#include <variant>
#include <utility>

#include "platform/socket_errors.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

namespace {

// The refusals by which RFC 5321 (4.1.4) lets a client tell a server that
// does not know EHLO; HELO may follow them.
bool RefusesEhloAsOldServer(std::int32_t Code) { return Code == 500 || Code == 502 || Code == 504 || Code == 550; }

std::string LastLine(const SmtpReply& Reply) {
  return Reply.LineCount() == 0 ? std::string() : std::string(Reply.Line(Reply.LineCount() - 1));
}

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

SessionActions Do(SessionAction::Kind What) {
  SessionActions Actions(1);
  Actions.front().What = What;
  return Actions;
}

// The request done: as it succeeded, or refused by `Reply`, at `Step`.
SessionAction Succeeded(TSmtpRequest Step) {
  SessionAction Done;
  Done.Outcome.Step = Step;
  return Done;
}

SessionAction RefusedBy(const SmtpReply& Reply, TSmtpRequest Step) {
  SessionAction Done;
  Done.Result = static_cast<std::uint16_t>(Reply.Code());
  Done.Outcome.Kind = RefusalKind(Reply.Code());
  Done.Outcome.ReplyCode = Reply.Code();
  Done.Outcome.ReplyLines = Reply.Lines();
  Done.ErrorText = LastLine(Reply);
  Done.Outcome.EnhancedCode = EnhancedStatusCode(Done.ErrorText);
  Done.Outcome.Step = Step;
  Done.Outcome.Text = Done.ErrorText;
  return Done;
}

SessionAction LoginFailed(std::string Text) {
  SessionAction Done;
  Done.Result = 500;
  Done.Outcome.Kind = ocLoginRefused;
  Done.Outcome.Step = rqAuth;
  Done.ErrorText = std::move(Text);
  return Done;
}

SessionAction TlsFailed(std::uint16_t Error, std::string Reason) {
  SessionAction Done;
  Done.Result = Error;
  Done.Outcome.Kind = ocTlsFailed;
  Done.Outcome.SocketError = Error;
  Done.Outcome.Step = rqStartTls;
  Done.ErrorText = std::move(Reason);
  return Done;
}

}  // namespace

void CheckCommandText(std::string_view Cmd) {
  // A line break would put a second command of the caller's making on the
  // wire (a recipient "a@b\r\nRCPT TO:<c@d>").
  if (Cmd.find_first_of("\r\n") != std::string_view::npos)
    throw SmtpException("SMTP command contains a line break: refused");
  // A server may cut a longer line, or take its rest for a command.
  if (Cmd.size() > kMaxCommandLength)
    throw SmtpException("SMTP command longer than " + std::to_string(kMaxCommandLength) + " characters: refused");
}

void SmtpSession::Connected() { Enter(SessionState::kGreeting); }

void SmtpSession::Closed() { Enter(SessionState::kClosed); }

SessionActions SmtpSession::Send(SessionState Awaiting, std::string Command) {
  CheckCommandText(Command);  // raises before anything changes
  Enter(Awaiting);
  SessionActions Actions(1);
  Actions.front().What = SessionAction::Kind::kSend;
  Actions.front().Line = std::move(Command);
  return Actions;
}

SessionActions SmtpSession::Ehlo(const std::string& Domain, bool HeloMayFollow) {
  capabilities_ = {};  // a refusal leaves none
  helo_may_follow_ = HeloMayFollow;
  return Send(SessionState::kEhlo, "EHLO " + Domain);
}

SessionActions SmtpSession::Helo(const std::string& Domain) { return Send(SessionState::kHelo, "HELO " + Domain); }

SessionActions SmtpSession::Quit() { return Send(SessionState::kQuit, "QUIT"); }

SessionActions SmtpSession::Command(TSmtpRequest Step, std::string Cmd, std::vector<std::int32_t> Codes) {
  SessionActions Actions = Send(SessionState::kCommand, std::move(Cmd));
  command_step_ = Step;
  command_codes_ = std::move(Codes);
  return Actions;
}

SessionActions SmtpSession::CommandReplied(const SmtpReply& Reply) {
  Enter(SessionState::kReady);
  const std::int32_t Code = Reply.Code();
  const bool Accepted = command_codes_.empty()
                            ? Code < 500
                            : std::find(command_codes_.begin(), command_codes_.end(), Code) != command_codes_.end();
  return {Accepted ? Succeeded(command_step_) : RefusedBy(Reply, command_step_)};
}

SessionActions SmtpSession::Envelope(std::optional<std::string> MailFrom, const std::vector<std::string>& Recipients,
                                     bool Pipelined) {
  // All or none: a command that cannot go out stops the envelope before
  // any does.
  if (MailFrom) CheckCommandText(*MailFrom);
  for (const std::string& Path : Recipients) CheckCommandText("RCPT TO:" + Path);
  envelope_.emplace(std::move(MailFrom), Recipients, Pipelined);
  envelope_refusal_.reset();
  return SendEnvelopeGroup();
}

SessionActions SmtpSession::SendEnvelopeGroup() {
  std::vector<std::string> Group = envelope_->NextGroup();
  Enter(SessionState::kEnvelope);
  SessionActions Actions(Group.size());
  for (std::size_t I = 0; I < Group.size(); ++I) {
    Actions[I].What = SessionAction::Kind::kSend;
    Actions[I].Line = std::move(Group[I]);
  }
  return Actions;
}

// MAIL FROM takes 250 alone; a recipient 251 (forwarded) as well.
SessionActions SmtpSession::EnvelopeReplied(const SmtpReply& Reply, bool MoreBehind) {
  const TSmtpRequest Step = envelope_->SenderNext() ? rqMailFrom : rqRcptTo;
  const std::int32_t Code = Reply.Code();
  const bool Accepted = Code == 250 || (Code == 251 && Step == rqRcptTo);
  if (!Accepted && !envelope_refusal_) envelope_refusal_ = RefusedBy(Reply, Step);
  switch (envelope_->Take(Code, Accepted, LastLine(Reply))) {
    case EnvelopeExchange::Next::kReply: return {};  // the next reply is already owed
    case EnvelopeExchange::Next::kGroup: return SendEnvelopeGroup();
    case EnvelopeExchange::Next::kDone: break;
  }
  Enter(SessionState::kReady);
  if (envelope_->Pipelined() && MoreBehind) {
    SessionAction Reject = envelope_refusal_.value_or(SessionAction{});
    Reject.What = SessionAction::Kind::kRejectUnowed;
    return {std::move(Reject)};
  }
  if (envelope_->Result() == 0) return {Succeeded(Step)};
  SessionAction Done = *envelope_refusal_;
  Done.Result = static_cast<std::uint16_t>(envelope_->Result());
  return {std::move(Done)};
}

SessionActions SmtpSession::Data() { return Send(SessionState::kData, "DATA"); }

// Only a 354 lets the message go.
SessionActions SmtpSession::DataReplied(const SmtpReply& Reply) {
  if (Reply.Code() != 354) {
    Enter(SessionState::kReady);
    return {RefusedBy(Reply, rqData)};
  }
  Enter(SessionState::kTransfer);
  return Do(SessionAction::Kind::kTransfer);
}

SessionActions SmtpSession::MessageSent() { return Send(SessionState::kFinalReply, "."); }

// The reply to ".": the server has the message, and may name it.
SessionActions SmtpSession::FinalReplied(const SmtpReply& Reply) {
  Enter(SessionState::kReady);
  if (Reply.Code() != 250) return {RefusedBy(Reply, rqData)};
  MessageAccepted();
  SessionAction Done = Succeeded(rqData);
  Done.Outcome.QueueId = QueueIdOf(Reply.Lines());
  return {std::move(Done)};
}

SessionActions SmtpSession::StartTls() { return Send(SessionState::kStartTls, "STARTTLS"); }

SessionActions SmtpSession::Take(const SmtpReply& Reply, bool MoreBehind) {
  switch (state_) {
    case SessionState::kStartTls: return StartTlsReplied(Reply, MoreBehind);
    case SessionState::kAuth: return AuthReplied(Reply);
    case SessionState::kAuthCancelled: return AuthCancelled();
    case SessionState::kGreeting: return GreetingReplied(Reply);
    case SessionState::kEhlo: return EhloReplied(Reply);
    case SessionState::kHelo: return HeloReplied(Reply);
    case SessionState::kQuit: return QuitReplied(Reply);
    case SessionState::kCommand: return CommandReplied(Reply);
    case SessionState::kEnvelope: return EnvelopeReplied(Reply, MoreBehind);
    case SessionState::kData: return DataReplied(Reply);
    case SessionState::kFinalReply: return FinalReplied(Reply);
    case SessionState::kClosed:
    case SessionState::kReady:
    case SessionState::kTlsHandshake:
    case SessionState::kTransfer: break;
  }
  TakeUnsolicited(LastLine(Reply));
  return {};
}

void SmtpSession::TakeUnsolicited(const std::string& Line) {
  // After a message, a reply where none is due puts the replies out of
  // order: QUIT tells.
  if (after_message_ && after_message_->empty()) *after_message_ = Line;
}

// A refused greeting closes the connection, and its closing ends Connect.
SessionActions SmtpSession::GreetingReplied(const SmtpReply& Reply) {
  if (Reply.Code() != 220) {
    Enter(SessionState::kClosed);
    SessionActions Actions(2);
    Actions[0] = RefusedBy(Reply, rqConnect);
    Actions[1].What = SessionAction::Kind::kClose;
    return Actions;
  }
  Enter(SessionState::kReady);
  SessionActions Actions(2);
  Actions[0].What = SessionAction::Kind::kGreeted;
  Actions[1] = Succeeded(rqConnect);
  return Actions;
}

SessionActions SmtpSession::EhloReplied(const SmtpReply& Reply) {
  Enter(SessionState::kReady);
  if (Reply.Code() == 250) {
    std::vector<std::string_view> Lines;
    Lines.reserve(Reply.LineCount());
    for (std::size_t I = 0; I < Reply.LineCount(); ++I) Lines.push_back(Reply.Line(I));
    capabilities_ = ParseCapabilities(Lines);
    return {Succeeded(rqEhlo)};
  }
  // An old server: HELO goes next, and the refusal is no failure.
  if (helo_may_follow_ && RefusesEhloAsOldServer(Reply.Code())) return {Succeeded(rqEhlo)};
  return {RefusedBy(Reply, rqEhlo)};
}

SessionActions SmtpSession::HeloReplied(const SmtpReply& Reply) {
  Enter(SessionState::kReady);
  return {Reply.Code() == 250 ? Succeeded(rqHelo) : RefusedBy(Reply, rqHelo)};
}

// QUIT's only valid reply is 221. After a message any other, or a reply
// that came where none was due, means that the replies are out of order:
// the one taken for the message's may have been another's, and whether
// the server took the message is not known.
SessionActions SmtpSession::QuitReplied(const SmtpReply& Reply) {
  Enter(SessionState::kReady);
  const bool Accepted = Reply.Code() == 221;
  std::optional<std::string> AfterMessage = std::move(after_message_);
  after_message_.reset();
  if (!AfterMessage || (Accepted && AfterMessage->empty())) {
    return {Accepted ? Succeeded(rqQuit) : RefusedBy(Reply, rqQuit)};
  }
  const std::string Line = AfterMessage->empty() ? LastLine(Reply) : std::move(*AfterMessage);
  const std::int32_t Code = ParseReplyCode(Line).value;
  SessionAction Done;
  Done.Result = static_cast<std::uint16_t>(Code >= 400 ? Code : 500);
  Done.Outcome.Kind = ocProtocolError;
  Done.Outcome.ReplyCode = Code;
  Done.Outcome.ReplyLines = {Line};
  Done.Outcome.EnhancedCode = EnhancedStatusCode(Line);
  Done.Outcome.Step = rqQuit;
  Done.Outcome.FateUnknown = true;
  Done.Outcome.Text = Line;
  Done.ErrorText = Line;
  return {std::move(Done)};
}

SessionActions SmtpSession::StartTlsReplied(const SmtpReply& Reply, bool MoreBehind) {
  if (Reply.Code() != 220) {
    // A refusal (454: not now) leaves the session as it was, unencrypted.
    Enter(SessionState::kReady);
    return {RefusedBy(Reply, rqStartTls)};
  }
  if (MoreBehind) {
    // Whatever came with the 220 was put in by someone on the way, to be
    // read as the encrypted server's replies. Nothing more is sent.
    Enter(SessionState::kClosed);
    SessionActions Actions{TlsFailed(platform::TLS_E_PLAINTEXT, "unencrypted data received behind the reply to STARTTLS")};
    Actions.push_back(Do(SessionAction::Kind::kDrop).front());
    return Actions;
  }
  Enter(SessionState::kTlsHandshake);
  return Do(SessionAction::Kind::kStartTls);
}

SessionActions SmtpSession::TlsDone(std::uint16_t Error, const std::string& Reason) {
  if (Error != 0) {
    // The socket has ended the connection.
    Enter(SessionState::kClosed);
    return {TlsFailed(Error, Reason)};
  }
  // What the server said in plain text may have been put in on the way.
  capabilities_ = {};
  Enter(SessionState::kReady);
  SessionActions Actions = Do(SessionAction::Kind::kEncrypted);
  Actions.push_back(Succeeded(rqStartTls));
  return Actions;
}

// ---- AUTH ------------------------------------------------------------------

SessionActions SmtpSession::Auth(bool MaySend, const std::string& Peer, std::optional<SaslMechanismId> Asked,
                                 bool WithToken, const MakeMechanism& Make) {
  auth_failure_ = {};
  auth_.reset();
  // Decided on the address the connection went to, not on the name: a
  // name may say anything about where it leads.
  if (!MaySend) {
    return FailAuth(afInTheClear,
                    "Login refused: the session is not encrypted and the server (" + Peer + ") is not on this machine");
  }
  // The AUTH of the last EHLO: after STARTTLS that of the encrypted session.
  if (!capabilities_.auth) return FailAuth(afNothingOffered, "The server offers no login (AUTH)");
  const std::string Offered = JoinWords(capabilities_.auth_mechanisms);
  const SaslChoice Choice = WithToken ? ChooseOAuthSaslMechanism(Offered) : ChooseSaslMechanism(Offered, Asked);
  auth_failure_.Offered = Choice.offered;
  switch (Choice.outcome) {
    case SaslChoice::Outcome::kChosen: break;
    case SaslChoice::Outcome::kNothingOffered:
      return FailAuth(afNothingOffered, "The server offers AUTH without a mechanism");
    case SaslChoice::Outcome::kNoneOffered:
      return FailAuth(afNotOffered, std::string(WithToken ? "The server offers neither OAUTHBEARER nor XOAUTH2"
                                                          : "The server offers none of SCRAM-SHA-256, PLAIN and LOGIN") +
                                        " (it offers " + Choice.offered + ")");
    case SaslChoice::Outcome::kAskedNotOffered:
      auth_failure_.Mechanism = SaslMechanismName(Choice.mechanism);
      return FailAuth(afNotOffered,
                      "The server does not offer " + auth_failure_.Mechanism + " (it offers " + Choice.offered + ")");
  }
  auth_failure_.Mechanism = SaslMechanismName(Choice.mechanism);
  auth_ = Make(Choice.mechanism);
  SaslStep First = auth_->Start();
  if (const auto* Failure = std::get_if<SaslFailure>(&First)) {
    return FailAuth(KindOf(Failure->kind), Failure->text);  // nothing was sent
  }
  return SendAuthLine(std::move(std::get<SaslLine>(First)));
}

SessionActions SmtpSession::FailAuth(TAuthFailureKind Kind, std::string Text) {
  auth_.reset();
  Enter(state_ == SessionState::kClosed ? SessionState::kClosed : SessionState::kReady);
  auth_failure_.Kind = Kind;
  auth_failure_.Text = Text;
  return {LoginFailed(std::move(Text))};
}

// Base64 and the mechanism's name hold no line break; the line goes to
// the socket alone, the console and the events see its display form.
SessionActions SmtpSession::SendAuthLine(SaslLine Line) {
  Enter(SessionState::kAuth);
  SessionActions Actions(1);
  Actions.front().What = SessionAction::Kind::kSendSecret;
  Actions.front().Line = std::move(Line.display);
  Actions.front().Secret = std::move(Line.bytes);
  return Actions;
}

SessionActions SmtpSession::AuthReplied(const SmtpReply& Reply) {
  const std::int32_t Code = Reply.Code();
  if (Code != 235 && Code != 334) {
    // 535, 534, 538, 454...: the reply says why.
    Enter(SessionState::kReady);
    auth_failure_.Kind = afRefused;
    auth_failure_.Text = LastLine(Reply);
    if (auth_) auth_failure_.ServerMessage = auth_->ServerMessage();
    auth_.reset();
    SessionAction Done = RefusedBy(Reply, rqAuth);
    Done.Outcome.Kind = ocLoginRefused;
    return {std::move(Done)};
  }
  if (Code == 334) {
    SaslStep Next = auth_->Answer(ChallengeOf(LastLine(Reply)));
    if (const auto* Failure = std::get_if<SaslFailure>(&Next)) {
      // RFC 4954: a line "*" ends the exchange, and the server answers
      // 501. The failure is the client's, whatever that answer says.
      auth_failure_.Kind = KindOf(Failure->kind);
      auth_failure_.Text = Failure->text;
      auth_failure_.ServerMessage = auth_->ServerMessage();
      auth_.reset();
      return Send(SessionState::kAuthCancelled, "*");
    }
    return SendAuthLine(std::move(std::get<SaslLine>(Next)));
  }
  // 235: the server took the login; SCRAM's server must have proved itself.
  Enter(SessionState::kReady);
  const std::optional<SaslFailure> Unfinished = auth_->Finish();
  auth_.reset();
  if (Unfinished) return FailAuth(KindOf(Unfinished->kind), Unfinished->text);
  return {Succeeded(rqAuth)};
}

SessionActions SmtpSession::AuthCancelled() {
  Enter(SessionState::kReady);
  return {LoginFailed(auth_failure_.Text)};
}

}  // namespace tessiva::smtp
