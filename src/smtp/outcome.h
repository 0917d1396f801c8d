// How a request of the client ended, as one value: what kind of ending it
// was, and what the server said where its reply decided it. The caller
// maps the kind to what it tells its user; nobody reads the reply's text
// to find out what happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

enum TSmtpOutcomeKind : std::uint8_t {
  ocSent,                // the request did what it asked for (Mail: the server took the message)
  ocRefusedPermanently,  // a 5xx reply refused it
  ocRefusedTemporarily,  // a 4xx reply refused it (or a reply of no known class)
  ocLoginRefused,        // the login failed: AuthFailure() says why
  ocTlsFailed,           // the session could not be encrypted: TlsFailure() says how
  ocConnectionFailed,    // no connection, or it was lost before the reply: SocketError
  ocTimeOut,             // no progress, or a reply that took too long
  ocProtocolError,       // the server's bytes were no reply, or not the reply due
  ocInterrupted,         // the application is terminating
  ocLocalError,          // the client could not go on (the message, a handler, a command)
};

// The client's requests, and the steps of its sequences.
enum TSmtpRequest : std::uint8_t {
  rqConnect,
  rqHelo,
  rqMailFrom,
  rqVrfy,
  rqRcptTo,
  rqData,
  rqQuit,
  rqRset,
  rqOpen,
  rqMail,
  rqEhlo,
  rqStartTls,
  rqAuth,
};

struct TSmtpOutcome {
  TSmtpOutcomeKind Kind = ocSent;
  // The reply that decided, where one did: its code (0: none), its
  // enhanced status code as "5.7.1" (RFC 3463; empty where it gave none)
  // and its lines.
  std::int32_t ReplyCode = 0;
  std::string EnhancedCode;
  std::vector<std::string> ReplyLines;
  // The step that failed (rqMailFrom within Mail, say); for a success the
  // request itself.
  TSmtpRequest Step{};
  // The server's name for the message, from its reply to the final ".",
  // where it gives one ("queued as X", "id=X").
  std::string QueueId;
  // The client's text for it (ErrorMessage), empty for a success.
  std::string Text;
  // The socket error that ended the connection, or the TLS_E_ number.
  std::uint16_t SocketError = 0;
  // The replies came out of order after a message: whether the server
  // took it is not known.
  bool FateUnknown = false;

  bool Succeeded() const { return Kind == ocSent; }
};

// The enhanced status code that follows the reply code of `Line`
// ("250 2.1.5 ok": "2.1.5"): class, subject and detail, the class that of
// the reply code. Empty where there is none.
std::string EnhancedStatusCode(std::string_view Line);

// The queue ID that a reply to the final "." names: Postfix's "queued as
// X", Exim's "id=X", and the like. Empty where none shows.
std::string QueueIdOf(const std::vector<std::string>& ReplyLines);

// The kind of a refusal by its code: 5xx permanent, anything else
// temporary.
inline TSmtpOutcomeKind RefusalKind(std::int32_t Code) {
  return Code >= 500 && Code <= 599 ? ocRefusedPermanently : ocRefusedTemporarily;
}

}  // namespace tessiva::smtp
