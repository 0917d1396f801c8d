// The session's states and the reply handling of each, in one place.
#include "smtp/session.h"

#include <string_view>
#include <utility>

#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

namespace {

// The refusals by which RFC 5321 (4.1.4) lets a client tell a server that
// does not know EHLO; HELO may follow them.
bool RefusesEhloAsOldServer(std::int32_t Code) { return Code == 500 || Code == 502 || Code == 504 || Code == 550; }

std::string LastLine(const SmtpReply& Reply) {
  return Reply.LineCount() == 0 ? std::string() : std::string(Reply.Line(Reply.LineCount() - 1));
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

SessionActions SmtpSession::Take(const SmtpReply& Reply) {
  switch (state_) {
    case SessionState::kGreeting: return GreetingReplied(Reply);
    case SessionState::kEhlo: return EhloReplied(Reply);
    case SessionState::kHelo: return HeloReplied(Reply);
    case SessionState::kQuit: return QuitReplied(Reply);
    case SessionState::kClosed:
    case SessionState::kReady: break;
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

}  // namespace tessiva::smtp
