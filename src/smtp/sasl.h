// SMTP AUTH's mechanisms as pure exchanges: each takes the server's 334
// challenges and gives the lines to send, with no socket and no state of
// the client. Every line comes with the form the console shows, in which
// a secret is "****". The user name and the secret (a password, or
// XOAUTH2's token) are bytes as given; the secret is kept in a wiped
// buffer and dropped as soon as the line that carries it is made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/secret_string.h"

namespace tessiva::smtp {

enum class SaslMechanismId { kScramSha256, kPlain, kLogin, kCramMd5, kXoauth2, kOauthbearer };

// "SCRAM-SHA-256", "PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2", "OAUTHBEARER".
std::string_view SaslMechanismName(SaslMechanismId id);
// Any case; none for a mechanism the client does not have.
std::optional<SaslMechanismId> ParseSaslMechanism(std::string_view name);

struct SaslChoice {
  enum class Outcome {
    kChosen,
    kNothingOffered,    // the list is empty
    kNoneOffered,       // none of SCRAM-SHA-256, PLAIN, LOGIN offered, nothing asked for
    kAskedNotOffered,   // the asked mechanism is not in the list
  };
  Outcome outcome;
  SaslMechanismId mechanism;  // the chosen one, or the asked one that is not offered
  std::string offered;        // the server's words, one blank between them, for the error line
};

// `offered`: the words of the server's AUTH capability, separated by
// blanks, in any case. Without a mechanism asked for, the first of
// SCRAM-SHA-256, PLAIN and LOGIN that the server offers: the strongest
// first. CRAM-MD5 (MD5, and the server must keep the password in the
// clear) and XOAUTH2 (a token, not a password) only when asked for.
SaslChoice ChooseSaslMechanism(std::string_view offered, std::optional<SaslMechanismId> asked);
// For a login with an OAuth token: OAUTHBEARER (RFC 7628) where the server
// offers it, else XOAUTH2; kNoneOffered (mechanism OAUTHBEARER) where it
// offers neither.
SaslChoice ChooseOAuthSaslMechanism(std::string_view offered);

// A line for the server, without its line end, and how the console shows
// it. The bytes may carry a secret: whoever copies them wipes the copy.
struct SaslLine {
  platform::SecretString bytes;
  std::string display;
};

enum class SaslFailureKind {
  kUnusableCredentials,  // a user name or secret the mechanism cannot carry (a NUL byte in PLAIN's, say)
  kMalformedChallenge,   // a 334 the mechanism cannot take: not base64, unexpected, attributes missing or wrong
  kServerNotVerified,    // SCRAM: the server's signature is wrong or was never sent
  kServerError,          // SCRAM: the server ended the exchange with its "e=" attribute
};

// Why the exchange cannot go on; an English text that holds no secret.
// The session ends: the server is not to be answered further.
struct SaslFailure {
  SaslFailureKind kind;
  std::string text;
};

using SaslStep = std::variant<SaslLine, SaslFailure>;

class SaslMechanism {
 public:
  explicit SaslMechanism(SaslMechanismId id) : id_(id) {}
  virtual ~SaslMechanism() = default;
  SaslMechanism(const SaslMechanism&) = delete;
  SaslMechanism& operator=(const SaslMechanism&) = delete;

  SaslMechanismId Id() const { return id_; }
  std::string_view Name() const { return SaslMechanismName(id_); }

  // The AUTH command, with the initial response where the mechanism has
  // one and the command stays within SMTP's 512 bytes a line; a longer
  // response answers the server's empty 334 instead (RFC 4954).
  virtual SaslStep Start() = 0;
  // A 334 reply's text: what follows "334 " (blanks around it do not
  // count). After a failure every challenge is answered by a failure.
  SaslStep Answer(std::string_view challenge);
  // After 235: a failure where the exchange is not complete (a SCRAM
  // server that did not prove itself), none otherwise.
  virtual std::optional<SaslFailure> Finish() { return std::nullopt; }
  // What the server said in a challenge that is a message for the user
  // (the JSON error of XOAUTH2 and OAUTHBEARER), decoded and made
  // printable; empty otherwise.
  virtual std::string ServerMessage() const { return {}; }

 protected:
  // "AUTH <name> <base64 of response>", or "AUTH <name>" with the
  // response held back for the server's empty challenge. The console shows
  // "****" for the response where it is `secret`.
  SaslLine AuthCommand(std::string_view response, bool secret);
  // "AUTH <name>", for a mechanism that the server speaks first in.
  SaslLine AuthCommand() const;
  // The base64 of `bytes` as a line of its own.
  static SaslLine Base64Line(std::string_view bytes, bool secret);
  // The challenges after the held-back response, if any, was sent.
  virtual SaslStep AnswerChallenge(std::string_view challenge) = 0;

 private:
  SaslStep AnswerInTurn(std::string_view challenge);

  SaslMechanismId id_;
  std::optional<SaslLine> held_back_;
  bool failed_ = false;  // a step failed: the exchange is over
};

// The mechanism for a user and a secret (the password; the bearer token
// of XOAUTH2 and OAUTHBEARER). SCRAM-SHA-256's client nonce comes from the system's random
// source.
std::unique_ptr<SaslMechanism> MakeSaslMechanism(SaslMechanismId id, std::string_view user,
                                                 platform::SecretString secret);

// Shared by the mechanisms.
namespace sasl_detail {
SaslFailure Fail(SaslFailureKind kind, std::string text);
SaslFailure UnexpectedChallenge(std::string_view mechanism);
// A text of the server's, fit for a line of the console: printable ASCII
// only, at most a few hundred characters.
std::string Printable(std::string_view text);
}  // namespace sasl_detail

}  // namespace tessiva::smtp
