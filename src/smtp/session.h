// The SMTP session without sockets: whole replies in, actions out. It
// owns the state of the dialogue with the server and decides each reply
// in the one place that belongs to the state awaiting it; the client's
// driver carries out what it asks for (send a line, close) and completes
// the request with the outcome it gives.
//
// It speaks the greeting, EHLO (and what a refusal of it means), HELO and
// QUIT; the client runs the other steps itself, and the session stands
// ready while it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/capabilities.h"
#include "smtp/outcome.h"
#include "smtp/reply_reader.h"

namespace tessiva::smtp {

// A command line holds at most 512 octets with its CR LF (RFC 5321
// 4.5.3.1.4).
inline constexpr std::size_t kMaxCommandLength = 510;
// Raises SmtpException for a command that must not go out: one longer
// than that, or one with a line break.
void CheckCommandText(std::string_view Cmd);

enum class SessionState : std::uint8_t {
  kClosed,    // no connection
  kGreeting,  // connected: the server's greeting is owed
  kReady,     // no reply owed to the session
  kEhlo,      // EHLO sent
  kHelo,      // HELO sent
  kQuit,      // QUIT sent
};

struct SessionAction {
  enum class Kind : std::uint8_t {
    kSend,      // send Line, a command without its CR LF
    kGreeted,   // the server greeted: the session is open
    kClose,     // close the connection: its closing ends the request
    kFinished,  // the request is decided: Outcome (Result 0: it succeeded)
  };
  Kind What = Kind::kFinished;
  std::string Line;
  // kFinished: 0, or the code it fails with; and the text it fails with.
  std::uint16_t Result = 0;
  TSmtpOutcome Outcome;
  std::string ErrorText;
};

using SessionActions = std::vector<SessionAction>;

class SmtpSession {
 public:
  SessionState State() const { return state_; }
  // Whether the reply that comes next belongs to the session.
  bool AwaitsReply() const { return state_ == SessionState::kGreeting || state_ > SessionState::kReady; }

  // The connection is made: the greeting comes first. What a former
  // server offered says nothing of this one.
  void Connected();
  // The connection is gone, whatever was owed.
  void Closed();

  // EHLO. `HeloMayFollow`: a refusal that marks an old server (500, 502,
  // 504, 550) is no failure, and Capabilities stays empty so that HELO
  // may follow.
  SessionActions Ehlo(const std::string& Domain, bool HeloMayFollow);
  SessionActions Helo(const std::string& Domain);
  SessionActions Quit();

  // The whole reply to what the session awaits (AwaitsReply).
  SessionActions Take(const SmtpReply& Reply);
  // A reply where none was owed.
  void TakeUnsolicited(const std::string& Line);

  // The server took a message: QUIT will tell whether the replies kept
  // their order after it. Forgotten as the next message begins.
  void MessageAccepted() { after_message_.emplace(); }
  void ForgetMessage() { after_message_.reset(); }

  // What the server offered in its last reply to EHLO on this connection.
  const SmtpCapabilities& Capabilities() const { return capabilities_; }
  // A session begun afresh on the same connection (after STARTTLS).
  void ForgetCapabilities() { capabilities_ = {}; }

 private:
  // The one place the state changes.
  void Enter(SessionState State) { state_ = State; }
  SessionActions Send(SessionState Awaiting, std::string Command);

  SessionActions GreetingReplied(const SmtpReply& Reply);
  SessionActions EhloReplied(const SmtpReply& Reply);
  SessionActions HeloReplied(const SmtpReply& Reply);
  SessionActions QuitReplied(const SmtpReply& Reply);

  SessionState state_ = SessionState::kClosed;
  bool helo_may_follow_ = false;
  SmtpCapabilities capabilities_;
  // Set once the server took a message on this connection: the reply
  // after it that came where none was due, empty while none has.
  std::optional<std::string> after_message_;
};

// The request done: as it succeeded, or refused by `Reply`, at `Step`.
SessionAction Succeeded(TSmtpRequest Step);
SessionAction RefusedBy(const SmtpReply& Reply, TSmtpRequest Step);

}  // namespace tessiva::smtp
