// The SMTP session without sockets: whole replies in, actions out. It
// owns the state of the dialogue with the server and decides each reply
// in the one place that belongs to the state awaiting it; the client's
// driver carries out what it asks for (send a line, close) and completes
// the request with the outcome it gives.
//
// It speaks the greeting, EHLO (and what a refusal of it means), HELO,
// STARTTLS, AUTH, the mail transaction (the envelope, DATA, the reply to
// the message) and QUIT, and any single command with its accepting codes.
// The message itself the driver sends: the session only knows that it is
// under way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_string.h"
#include "smtp/capabilities.h"
#include "smtp/envelope.h"
#include "smtp/outcome.h"
#include "smtp/reply_reader.h"
#include "smtp/sasl.h"

namespace tessiva::smtp {

// A command line holds at most 512 octets with its CR LF (RFC 5321
// 4.5.3.1.4).
inline constexpr std::size_t kMaxCommandLength = 510;
// Raises SmtpException for a command that must not go out: one longer
// than that, or one with a line break.
void CheckCommandText(std::string_view Cmd);

// Why the last Auth failed, where the server's reply alone does not tell.
enum TAuthFailureKind : std::uint8_t {
  afNone,                 // no failure (or no Auth yet on this connection)
  afInTheClear,           // no TLS, and the server not on this machine: nothing of the login sent
  afNothingOffered,       // the server offers no AUTH
  afNotOffered,           // the mechanism asked for, or any of the client's choices, not offered
  afUnusableCredentials,  // the mechanism cannot carry them (a NUL byte in PLAIN's, say)
  afMalformedChallenge,   // a 334 the mechanism cannot take: the exchange was cancelled
  afServerNotVerified,    // SCRAM: the server did not prove that it knows the password
  afServerError,          // SCRAM: the server ended the exchange with an error of its own
  afRefused,              // the server's reply refused the login: StatusCode and LastResponse
};

struct TAuthFailure {
  TAuthFailureKind Kind = afNone;
  // The mechanism asked for or chosen; empty for afNotOffered when none
  // was asked for and the server offers none of the client's choices.
  std::string Mechanism;
  std::string Offered;  // the server's mechanisms, one blank between them
  // The reason in English, free of any secret: the mechanism's, or the
  // client's for afInTheClear.
  std::string Text;
  // What the server said in a challenge that is a message for the user
  // (XOAUTH2's JSON error), made printable; empty otherwise.
  std::string ServerMessage;
};

enum class SessionState : std::uint8_t {
  kClosed,    // no connection
  kGreeting,  // connected: the server's greeting is owed
  kReady,     // no reply owed to the session
  kEhlo,      // EHLO sent
  kHelo,      // HELO sent
  kQuit,      // QUIT sent
  kStartTls,  // STARTTLS sent
  kTlsHandshake,  // STARTTLS accepted: the TLS handshake runs
  kAuth,      // a line of the login sent: 334 or 235 owed
  kAuthCancelled,  // "*" sent to end the login: its 501 owed
  kCommand,   // a single command sent: its reply owed
  kEnvelope,  // a group of the envelope sent: its replies owed, in order
  kData,      // DATA sent: 354 owed
  kTransfer,  // DATA accepted: the message goes out, no reply owed
  kFinalReply,  // the "." sent: the reply to the message owed
};

struct SessionAction {
  enum class Kind : std::uint8_t {
    kSend,      // send Line, a command without its CR LF
    kSendSecret,  // send Secret, a line that may carry a secret; Line is its display form
    kGreeted,   // the server greeted: the session is open
    kStartTls,  // start the TLS handshake over the connection (TlsDone follows)
    kEncrypted,  // the session is encrypted now
    kClose,     // close the connection: its closing ends the request
    kDrop,      // drop the connection at once, what it holds unread
    kTransfer,  // the message may go out now (MessageSent follows)
    // Bytes came behind the last reply of a pipelined envelope: no reply
    // is owed for them (taken for DATA's, a 354 sent ahead would let the
    // text go unanswered). The request fails as a protocol error, the
    // connection dropped; Outcome holds the refusal that came first.
    kRejectUnowed,
    kFinished,  // the request is decided: Outcome (Result 0: it succeeded)
  };
  Kind What = Kind::kFinished;
  std::string Line;
  platform::SecretString Secret;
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
    return state_ == SessionState::kGreeting ||
           (state_ > SessionState::kReady && state_ != SessionState::kTlsHandshake && state_ != SessionState::kTransfer);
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

  // AUTH with the mechanism chosen among those of the last EHLO (RFC 4954),
  // through its 334 challenges to 235. `MaySend`: the login may go out on
  // this connection (login_policy.h); `Peer` the address it went to;
  // `Asked` the mechanism asked for, none for the client's choice;
  // `WithToken`: the secret is an OAuth token (OAUTHBEARER where offered,
  // else XOAUTH2; Asked is not read); `Make` makes the mechanism chosen.
  using MakeMechanism = std::function<std::unique_ptr<SaslMechanism>(SaslMechanismId)>;
  SessionActions Auth(bool MaySend, const std::string& Peer, std::optional<SaslMechanismId> Asked, bool WithToken,
                      const MakeMechanism& Make);
  // Why the last Auth failed; afNone after a success and before any.
  const TAuthFailure& AuthFailure() const { return auth_failure_; }
  void ForgetAuth() {
    auth_failure_ = {};
    auth_.reset();
  }

  // A single command, accepted by one of `Codes` (none given: by any reply
  // below 500); a refusal is one at `Step`.
  SessionActions Command(TSmtpRequest Step, std::string Cmd, std::vector<std::int32_t> Codes);

  // The envelope: MAIL FROM (none for recipients alone) and every RCPT TO,
  // in one group where `Pipelined`, else one after the other. Every
  // recipient is sent, whatever the reply to the one before; the first
  // refusal decides. Raises before anything goes for a command that must
  // not go out.
  SessionActions Envelope(std::optional<std::string> MailFrom, const std::vector<std::string>& Recipients,
                          bool Pipelined);
  // The last envelope sent, kept after the connection is gone; none before.
  const std::optional<EnvelopeExchange>& LastEnvelope() const { return envelope_; }
  // An envelope that still awaits a reply.
  bool EnvelopeUnderWay() const {
    return envelope_ && !envelope_->Decided() && envelope_->Unanswered() != nullptr;
  }

  // The envelope's first refusal as it came, none while none has: it
  // decides, once every reply is in.
  const std::optional<SessionAction>& EnvelopeRefusal() const { return envelope_refusal_; }

  // DATA; its 354 lets the message go (kTransfer).
  SessionActions Data();
  // The whole message is out: the "." follows, and the reply to it.
  SessionActions MessageSent();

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
  SessionActions AuthReplied(const SmtpReply& Reply);
  SessionActions AuthCancelled();
  // The login ends here, nothing more sent for it.
  SessionActions FailAuth(TAuthFailureKind Kind, std::string Text);
  SessionActions SendAuthLine(SaslLine Line);
  SessionActions CommandReplied(const SmtpReply& Reply);
  SessionActions EnvelopeReplied(const SmtpReply& Reply, bool MoreBehind);
  SessionActions SendEnvelopeGroup();
  SessionActions DataReplied(const SmtpReply& Reply);
  SessionActions FinalReplied(const SmtpReply& Reply);

  SessionState state_ = SessionState::kClosed;
  bool helo_may_follow_ = false;
  SmtpCapabilities capabilities_;
  // Set once the server took a message on this connection: the reply
  // after it that came where none was due, empty while none has.
  std::optional<std::string> after_message_;
  std::unique_ptr<SaslMechanism> auth_;  // while a login runs
  TAuthFailure auth_failure_;
  // kCommand: the step it belongs to, and its accepting codes.
  TSmtpRequest command_step_ = rqConnect;
  std::vector<std::int32_t> command_codes_;
  std::optional<EnvelopeExchange> envelope_;
  std::optional<SessionAction> envelope_refusal_;
};

}  // namespace tessiva::smtp
