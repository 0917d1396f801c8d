// The SMTP session without sockets: whole replies in, actions out. It
// owns the state of the dialogue with the server and decides each reply
// in the one place that belongs to the state awaiting it; the client's
// driver carries out what it asks for (send a line, close) and completes
// the request with the outcome it gives.
//
// It speaks the greeting, EHLO (and what a refusal of it means), HELO,
// STARTTLS and QUIT; the client runs the other steps itself, and the
// session stands ready while it does.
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
  kStartTls,  // STARTTLS sent
  kTlsHandshake,  // STARTTLS accepted: the TLS handshake runs
};

struct SessionAction {
  enum class Kind : std::uint8_t {
    kSend,      // send Line, a command without its CR LF
    kGreeted,   // the server greeted: the session is open
    kStartTls,  // start the TLS handshake over the connection (TlsDone follows)
    kEncrypted,  // the session is encrypted now
    kClose,     // close the connection: its closing ends the request
    kDrop,      // drop the connection at once, what it holds unread
    kFinished,  // the request is decided: Outcome (Result 0: it succeeded)
  };
  Kind What = Kind::kFinished;
  std::string Line;
  // kFinished: 0, or the code it fails with; and the text it fails with
  // (for ocTlsFailed: why, the error number in Outcome.SocketError).
  std::uint16_t Result = 0;
  TSmtpOutcome Outcome;
  std::string ErrorText;
};

using SessionActions = std::vector<SessionAction>;

class SmtpSession {
 public:
  SessionState State() const { return state_; }
  // Whether the reply that comes next belongs to the session.
  bool AwaitsReply() const {
    return state_ == SessionState::kGreeting || (state_ > SessionState::kReady && state_ != SessionState::kTlsHandshake);
  }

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

  // STARTTLS (RFC 3207); its 220 starts the handshake. What the server
  // offered before counts no more once it succeeds.
  SessionActions StartTls();
  // The handshake's end: 0, or its error number and why.
  SessionActions TlsDone(std::uint16_t Error, const std::string& Reason);

  // The whole reply to what the session awaits (AwaitsReply).
  // `MoreBehind`: bytes came behind it.
  SessionActions Take(const SmtpReply& Reply, bool MoreBehind = false);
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
  SessionActions StartTlsReplied(const SmtpReply& Reply, bool MoreBehind);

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
// The session could not be encrypted: `Error` (a TLS_E_ number or a
// socket error) and why.
SessionAction TlsFailed(std::uint16_t Error, std::string Reason);

}  // namespace tessiva::smtp
