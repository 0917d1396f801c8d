#include "smtp/sasl.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "smtp/base64.h"
#include "smtp/sasl_scram.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

using platform::SecretString;
using sasl_detail::Fail;
using sasl_detail::UnexpectedChallenge;

namespace {

constexpr std::array<SaslMechanismId, 6> kAllMechanisms = {
    SaslMechanismId::kScramSha256, SaslMechanismId::kPlain,   SaslMechanismId::kLogin,
    SaslMechanismId::kCramMd5,     SaslMechanismId::kXoauth2, SaslMechanismId::kOauthbearer};
// The order is the preference.
constexpr std::array<SaslMechanismId, 3> kDefaultMechanisms = {SaslMechanismId::kScramSha256,
                                                               SaslMechanismId::kPlain, SaslMechanismId::kLogin};

// SMTP's limit for a command line, its CRLF included (RFC 5321, 4.5.3.1.4).
constexpr std::size_t kMostCommandBytes = 512 - 2;

constexpr std::string_view kMasked = "****";

// PLAIN: "\0" user "\0" password, no authorization identity (RFC 4616).
class PlainMechanism final : public SaslMechanism {
 public:
  PlainMechanism(std::string_view user, SecretString password)
      : SaslMechanism(SaslMechanismId::kPlain), user_(user), password_(std::move(password)) {}

  SaslStep Start() override {
    // A NUL would end the field early and make the rest another field.
    if (user_.find('\0') != std::string::npos) {
      return Fail(SaslFailureKind::kUnusableCredentials, "The user name contains a NUL byte, which PLAIN cannot carry");
    }
    if (password_.View().find('\0') != std::string_view::npos) {
      return Fail(SaslFailureKind::kUnusableCredentials, "The password contains a NUL byte, which PLAIN cannot carry");
    }
    SecretString response;
    response.Append('\0');
    response.Append(user_);
    response.Append('\0');
    response.Append(password_.View());
    password_.Clear();
    return AuthCommand(response.View(), true);
  }

 private:
  SaslStep AnswerChallenge(std::string_view) override { return UnexpectedChallenge(Name()); }

  std::string user_;
  SecretString password_;
};

// LOGIN: the user name and the password, each as the answer to a prompt.
// The prompts ("Username:", "Password:") are not read: servers word them
// differently, and the order is all that counts.
class LoginMechanism final : public SaslMechanism {
 public:
  LoginMechanism(std::string_view user, SecretString password)
      : SaslMechanism(SaslMechanismId::kLogin), user_(user), password_(std::move(password)) {}

  SaslStep Start() override { return AuthCommand(); }

 private:
  SaslStep AnswerChallenge(std::string_view) override {
    switch (answered_++) {
      case 0: return Base64Line(user_, true);
      case 1: {
        SaslLine line = Base64Line(password_.View(), true);
        password_.Clear();
        return line;
      }
      default: return UnexpectedChallenge(Name());
    }
  }

  std::string user_;
  SecretString password_;
  int answered_ = 0;
};

// CRAM-MD5: the user name and the hexadecimal HMAC-MD5 of the server's
// challenge under the password (RFC 2195).
class CramMd5Mechanism final : public SaslMechanism {
 public:
  CramMd5Mechanism(std::string_view user, SecretString password)
      : SaslMechanism(SaslMechanismId::kCramMd5), user_(user), password_(std::move(password)) {}

  SaslStep Start() override { return AuthCommand(); }

 private:
  SaslStep AnswerChallenge(std::string_view challenge) override {
    if (answered_) return UnexpectedChallenge(Name());
    const std::optional<std::string> text = DecodeBase64(challenge);
    if (!text) return Fail(SaslFailureKind::kMalformedChallenge, "The server's CRAM-MD5 challenge is not valid base64");
    if (text->empty()) return Fail(SaslFailureKind::kMalformedChallenge, "The server's CRAM-MD5 challenge is empty");
    answered_ = true;
    platform::Md5Digest digest = platform::HmacMd5(password_.View(), *text);
    password_.Clear();
    SecretString response(user_);
    response.Append(' ');
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char byte : digest) {
      response.Append(kHex[byte >> 4]);
      response.Append(kHex[byte & 0x0F]);
    }
    platform::WipeSecret(digest.data(), digest.size());
    return Base64Line(response.View(), true);
  }

  std::string user_;
  SecretString password_;
  bool answered_ = false;
};

// The two ways of logging in with an OAuth bearer token: the user name
// and the token in one initial response, their fields ended by ^A. A
// refused token draws one 334 with an error in JSON, kept for the user;
// the answer to it differs, and the server then ends the exchange with
// its failure.
class BearerTokenMechanism : public SaslMechanism {
 public:
  BearerTokenMechanism(SaslMechanismId id, std::string_view user, SecretString token)
      : SaslMechanism(id), user_(user), token_(std::move(token)) {}

  SaslStep Start() final {
    if (user_.find('\x01') != std::string::npos) {
      return Fail(SaslFailureKind::kUnusableCredentials,
                  "The user name contains a ^A byte, which " + std::string(Name()) + " cannot carry");
    }
    if (token_.View().find('\x01') != std::string_view::npos) {
      return Fail(SaslFailureKind::kUnusableCredentials,
                  "The token contains a ^A byte, which " + std::string(Name()) + " cannot carry");
    }
    SecretString response = Header(user_);
    response.Append("auth=Bearer ");
    response.Append(token_.View());
    response.Append("\x01\x01");
    token_.Clear();
    return AuthCommand(response.View(), true);
  }

  std::string ServerMessage() const final { return server_message_; }

 protected:
  // What stands before "auth=", its ^A included.
  virtual SecretString Header(std::string_view user) const = 0;
  // The answer to the server's error.
  virtual SaslLine AnswerToError() const = 0;

 private:
  SaslStep AnswerChallenge(std::string_view challenge) final {
    if (answered_error_) return UnexpectedChallenge(Name());
    answered_error_ = true;
    // The error is for the user; one that is not base64 is shown as it came.
    const std::optional<std::string> text = DecodeBase64(challenge);
    server_message_ = sasl_detail::Printable(text ? *text : challenge);
    return AnswerToError();
  }

  std::string user_;
  SecretString token_;
  bool answered_error_ = false;
  std::string server_message_;
};

// XOAUTH2: the error is answered with an empty line.
class Xoauth2Mechanism final : public BearerTokenMechanism {
 public:
  Xoauth2Mechanism(std::string_view user, SecretString token)
      : BearerTokenMechanism(SaslMechanismId::kXoauth2, user, std::move(token)) {}

 private:
  SecretString Header(std::string_view user) const override {
    SecretString header("user=");
    header.Append(user);
    header.Append("\x01");
    return header;
  }
  SaslLine AnswerToError() const override { return SaslLine{}; }
};

// OAUTHBEARER (RFC 7628): a GS2 header names the user; the error is
// answered with a lone ^A (section 3.2.3).
class OauthbearerMechanism final : public BearerTokenMechanism {
 public:
  OauthbearerMechanism(std::string_view user, SecretString token)
      : BearerTokenMechanism(SaslMechanismId::kOauthbearer, user, std::move(token)) {}

 private:
  SecretString Header(std::string_view user) const override {
    // The GS2 header's name: "=" and "," written as "=3D" and "=2C".
    SecretString header("n,a=");
    for (const char c : user) {
      if (c == '=') {
        header.Append("=3D");
      } else if (c == ',') {
        header.Append("=2C");
      } else {
        header.Append(c);
      }
    }
    header.Append(",\x01");
    return header;
  }
  SaslLine AnswerToError() const override { return Base64Line("\x01", false); }
};

// The words of an AUTH capability, one blank between them, and which of
// the client's mechanisms are among them.
struct OfferedMechanisms {
  std::string words;
  bool offers[kAllMechanisms.size()] = {};
  bool Offers(SaslMechanismId id) const { return offers[static_cast<std::size_t>(id)]; }
};

OfferedMechanisms ReadOffered(std::string_view offered) {
  OfferedMechanisms result;
  for (std::size_t at = 0; at < offered.size();) {
    if (IsBlankByte(offered[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < offered.size() && !IsBlankByte(offered[end])) ++end;
    const std::string_view word = offered.substr(at, end - at);
    if (!result.words.empty()) result.words += ' ';
    result.words += word;
    if (const std::optional<SaslMechanismId> id = ParseSaslMechanism(word)) {
      result.offers[static_cast<std::size_t>(*id)] = true;
    }
    at = end;
  }
  return result;
}

}  // namespace

std::string_view SaslMechanismName(SaslMechanismId id) {
  switch (id) {
    case SaslMechanismId::kScramSha256: return "SCRAM-SHA-256";
    case SaslMechanismId::kPlain: return "PLAIN";
    case SaslMechanismId::kLogin: return "LOGIN";
    case SaslMechanismId::kCramMd5: return "CRAM-MD5";
    case SaslMechanismId::kXoauth2: return "XOAUTH2";
    case SaslMechanismId::kOauthbearer: return "OAUTHBEARER";
  }
  return "?";
}

std::optional<SaslMechanismId> ParseSaslMechanism(std::string_view name) {
  for (SaslMechanismId id : kAllMechanisms) {
    if (platform::EqualsNoCaseAscii(name, SaslMechanismName(id))) return id;
  }
  return std::nullopt;
}

SaslChoice ChooseSaslMechanism(std::string_view offered, std::optional<SaslMechanismId> asked) {
  SaslChoice choice{SaslChoice::Outcome::kNothingOffered, asked.value_or(kDefaultMechanisms.front()), {}};
  const OfferedMechanisms words = ReadOffered(offered);
  choice.offered = words.words;
  if (choice.offered.empty()) return choice;
  if (asked) {
    choice.outcome = words.Offers(*asked) ? SaslChoice::Outcome::kChosen : SaslChoice::Outcome::kAskedNotOffered;
    return choice;
  }
  choice.outcome = SaslChoice::Outcome::kNoneOffered;
  for (SaslMechanismId id : kDefaultMechanisms) {
    if (words.Offers(id)) {
      choice.outcome = SaslChoice::Outcome::kChosen;
      choice.mechanism = id;
      break;
    }
  }
  return choice;
}

SaslChoice ChooseOAuthSaslMechanism(std::string_view offered) {
  SaslChoice choice{SaslChoice::Outcome::kNothingOffered, SaslMechanismId::kOauthbearer, {}};
  const OfferedMechanisms words = ReadOffered(offered);
  choice.offered = words.words;
  if (choice.offered.empty()) return choice;
  choice.outcome = SaslChoice::Outcome::kChosen;
  if (words.Offers(SaslMechanismId::kOauthbearer)) return choice;
  if (words.Offers(SaslMechanismId::kXoauth2)) {
    choice.mechanism = SaslMechanismId::kXoauth2;
    return choice;
  }
  choice.outcome = SaslChoice::Outcome::kNoneOffered;
  return choice;
}

SaslStep SaslMechanism::Answer(std::string_view challenge) {
  // Whatever a server sends after a failure, nothing of the credentials
  // goes out for it: a mechanism would otherwise take it up where it stood.
  if (failed_) return UnexpectedChallenge(Name());
  SaslStep step = AnswerInTurn(challenge);
  failed_ = std::holds_alternative<SaslFailure>(step);
  return step;
}

SaslStep SaslMechanism::AnswerInTurn(std::string_view challenge) {
  // Base64 has no blanks; a server's stray ones around it are not part of it.
  challenge = Trim(challenge);
  if (held_back_) {
    // RFC 4954: the server asks for the held-back response with an empty
    // challenge.
    if (!challenge.empty()) {
      held_back_.reset();
      return Fail(SaslFailureKind::kMalformedChallenge,
                  "The server sent a challenge where it should have asked for the initial response");
    }
    SaslLine line = std::move(*held_back_);
    held_back_.reset();
    return line;
  }
  return AnswerChallenge(challenge);
}

SaslLine SaslMechanism::AuthCommand(std::string_view response, bool secret) {
  SaslLine command = AuthCommand();
  SaslLine encoded = Base64Line(response, secret);
  if (command.bytes.Size() + 1 + encoded.bytes.Size() > kMostCommandBytes) {
    held_back_ = std::move(encoded);
    return command;
  }
  command.bytes.Append(' ');
  command.bytes.Append(encoded.bytes.View());
  command.display += ' ';
  command.display += encoded.display;
  return command;
}

SaslLine SaslMechanism::AuthCommand() const {
  std::string command = "AUTH " + std::string(Name());
  return SaslLine{SecretString(command), command};
}

SaslLine SaslMechanism::Base64Line(std::string_view bytes, bool secret) {
  SecretString text(Base64EncodedSize(bytes.size()));
  EncodeBase64(bytes, text.Data());
  std::string display = secret ? std::string(kMasked) : std::string(text.View());
  return SaslLine{std::move(text), std::move(display)};
}

std::unique_ptr<SaslMechanism> MakeSaslMechanism(SaslMechanismId id, std::string_view user, SecretString secret) {
  switch (id) {
    case SaslMechanismId::kScramSha256:
      return std::make_unique<ScramSha256Mechanism>(user, std::move(secret), ScramSha256Mechanism::NewClientNonce());
    case SaslMechanismId::kPlain: return std::make_unique<PlainMechanism>(user, std::move(secret));
    case SaslMechanismId::kLogin: return std::make_unique<LoginMechanism>(user, std::move(secret));
    case SaslMechanismId::kCramMd5: return std::make_unique<CramMd5Mechanism>(user, std::move(secret));
    case SaslMechanismId::kXoauth2: return std::make_unique<Xoauth2Mechanism>(user, std::move(secret));
    case SaslMechanismId::kOauthbearer: return std::make_unique<OauthbearerMechanism>(user, std::move(secret));
  }
  return nullptr;
}

namespace sasl_detail {

SaslFailure Fail(SaslFailureKind kind, std::string text) { return SaslFailure{kind, std::move(text)}; }

SaslFailure UnexpectedChallenge(std::string_view mechanism) {
  return Fail(SaslFailureKind::kMalformedChallenge,
              "The server sent another " + std::string(mechanism) + " challenge where the exchange was complete");
}

std::string Printable(std::string_view text) {
  constexpr std::size_t kMostChars = 300;
  std::string result;
  for (char c : text.substr(0, kMostChars)) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  if (text.size() > kMostChars) result += "...";
  return result;
}

}  // namespace sasl_detail

}  // namespace tessiva::smtp
