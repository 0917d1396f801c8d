/*
 * Runs the client's side of a SCRAM-SHA-256 login, one server challenge at a time, and holds the
 * server to proving itself as well. Start sends the first message and keeps its text;
 * AnswerChallenge decodes each 334 and passes it on by stage_, first to AnswerServerFirst, which
 * derives the keys and sends the proof, then to CheckServerFinal, which compares the server's
 * signature with the one kept in server_signature_. Finish accepts the login only after that
 * comparison has succeeded. The steps work in this order alone, since each relies on what the one
 * before it stored.
 */
#include "smtp/sasl_scram.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "smtp/base64.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

using platform::SecretString;
using platform::Sha256Digest;
using sasl_detail::Fail;

namespace {

// The header of a client that has no channel binding and asks for no other
// identity; "biws" is its base64, as the client-final message repeats it.
constexpr std::string_view kGs2Header = "n,,";
constexpr std::string_view kChannelBinding = "c=biws";

SaslFailure Malformed(std::string text) { return Fail(SaslFailureKind::kMalformedChallenge, std::move(text)); }

// RFC 5802's printable: %x21-7E except ",".
bool IsNonceChar(char c) { return c >= 0x21 && c <= 0x7E && c != ','; }

// "=" and "," stand as "=3D" and "=2C" in a name (RFC 5802, 5.1).
std::string SaslName(std::string_view user) {
  std::string name;
  // One pass over the input, so the "=" of an escape just written is not escaped again: "a=b,c"
  // becomes "a=3Db=2Cc".
  for (char c : user) {
    if (c == '=') {
      name += "=3D";
    } else if (c == ',') {
      name += "=2C";
    } else {
      name += c;
    }
  }
  return name;
}

// An attribute: one letter, "=", a value without ",".
struct Attribute {
  char name;
  // A view into the split message, which must outlive the attribute.
  std::string_view value;
};

// Splits a message into attributes; none if any part is not of that form.
std::optional<std::vector<Attribute>> SplitAttributes(std::string_view message) {
  std::vector<Attribute> attributes;
  // Ends at the part with no comma behind it, so a returned list holds at least one attribute and
  // front() may be used on it. "r=ab,s=cd,i=4096" gives three. An empty message, a doubled comma
  // or a comma at the end makes an empty part and fails the whole. A value may be empty or hold
  // "=" itself, as base64 padding does.
  for (;;) {
    const std::size_t comma = message.find(',');
    const std::string_view part = message.substr(0, comma);
    const char name = part.empty() ? '\0' : part[0];
    const bool is_letter = (name >= 'a' && name <= 'z') || (name >= 'A' && name <= 'Z');
    if (part.size() < 2 || !is_letter || part[1] != '=') return std::nullopt;
    attributes.push_back({name, part.substr(2)});
    if (comma == std::string_view::npos) return attributes;
    message.remove_prefix(comma + 1);
  }
}

// The secrets of one computation, wiped together when it ends.
struct Keys {
  Sha256Digest salted_password{};
  Sha256Digest client_key{};
  Sha256Digest stored_key{};
  Sha256Digest client_signature{};
  Sha256Digest client_proof{};
  Sha256Digest server_key{};
  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  // Runs on every way out of the scope that holds the keys. The type cannot be copied, so no
  // second set is left behind unwiped.
  ~Keys() { platform::WipeSecret(this, sizeof *this); }
};

}  // namespace

ScramSha256Mechanism::ScramSha256Mechanism(std::string_view user, SecretString password, std::string client_nonce)
    : SaslMechanism(SaslMechanismId::kScramSha256),
      user_(user),
      password_(std::move(password)),
      client_nonce_(std::move(client_nonce)) {
  // An empty nonce has to be refused here: every string begins with the empty one, so the later
  // check that the server's nonce begins with the client's would hold for any reply.
  if (client_nonce_.empty() || !std::all_of(client_nonce_.begin(), client_nonce_.end(), IsNonceChar)) {
    throw SmtpException("SCRAM client nonce must be printable ASCII without ','");
  }
}

// The expected signature outlives the Keys it was made from, because it is needed for the next
// challenge, and so is wiped here.
ScramSha256Mechanism::~ScramSha256Mechanism() { platform::WipeSecret(server_signature_.data(), server_signature_.size()); }

std::string ScramSha256Mechanism::NewClientNonce() {
  // 24 is a multiple of 3, so the base64 has no padding; its alphabet has no comma, so the
  // constructor's check accepts it.
  std::array<unsigned char, 24> random{};
  platform::FillRandom(random);
  return EncodeBase64(platform::AsBytes(random));
}

SaslStep ScramSha256Mechanism::Start() {
  // A refusal here leaves stage_ at kStart, so a challenge that came anyway would be unexpected
  // and Finish would fail.
  if (user_.find('\0') != std::string::npos) {
    return Fail(SaslFailureKind::kUnusableCredentials,
                "The user name contains a NUL byte, which SCRAM-SHA-256 cannot carry");
  }
  stage_ = Stage::kServerFirst;
  // Kept without the "n,," header, since the text that both sides sign begins at "n=".
  client_first_bare_ = "n=" + SaslName(user_) + ",r=" + client_nonce_;
  std::string client_first(kGs2Header);
  client_first += client_first_bare_;
  return AuthCommand(client_first, false);
}

SaslStep ScramSha256Mechanism::AnswerChallenge(std::string_view challenge) {
  // Only the success paths set another stage afterwards, so each early return leaves the exchange
  // ended. This also covers a challenge that follows a good signature: kVerified turns into
  // kEnded, and Finish then reports a failure.
  const Stage stage = stage_;
  // A failure ends the exchange: nothing more is answered.
  stage_ = Stage::kEnded;
  if (stage != Stage::kServerFirst && stage != Stage::kServerFinal) return sasl_detail::UnexpectedChallenge(Name());
  const std::optional<std::string> message = DecodeBase64(challenge);
  if (!message) return Malformed("The server's SCRAM-SHA-256 challenge is not valid base64");
  return stage == Stage::kServerFirst ? AnswerServerFirst(*message) : CheckServerFinal(*message);
}

SaslStep ScramSha256Mechanism::AnswerServerFirst(std::string_view message) {
  // server-first-message = [reserved-mext ","] nonce "," salt ","
  //                        iteration-count ["," extensions]
  const std::optional<std::vector<Attribute>> attributes = SplitAttributes(message);
  if (!attributes) return Malformed("The server's SCRAM-SHA-256 first message is not a list of attributes");
  if (attributes->front().name == 'm') {
    return Malformed("The server's SCRAM-SHA-256 first message asks for an extension (m=) that this client lacks");
  }
  // Looks an attribute up by place and letter together: the nonce, salt and count must be the
  // first three, in that order. A list that is too short counts as a missing attribute.
  const auto attribute = [&](std::size_t index, char name) -> std::optional<std::string_view> {
    if (index >= attributes->size() || (*attributes)[index].name != name) return std::nullopt;
    return (*attributes)[index].value;
  };

  const std::optional<std::string_view> nonce = attribute(0, 'r');
  if (!nonce) return Malformed("The server's SCRAM-SHA-256 first message does not begin with the nonce (r=)");
  if (!std::all_of(nonce->begin(), nonce->end(), IsNonceChar)) {
    return Malformed("The server's SCRAM-SHA-256 nonce holds characters that a nonce may not hold");
  }
  if (!nonce->starts_with(client_nonce_)) {
    return Malformed("The server's SCRAM-SHA-256 nonce does not begin with the client's nonce");
  }
  // The server's own part is what makes the exchange a new one.
  if (nonce->size() == client_nonce_.size()) {
    return Malformed("The server's SCRAM-SHA-256 nonce adds nothing to the client's nonce");
  }

  const std::optional<std::string_view> salt_text = attribute(1, 's');
  if (!salt_text) return Malformed("The server's SCRAM-SHA-256 first message has no salt (s=) after the nonce");
  const std::optional<std::string> salt = DecodeBase64(*salt_text);
  if (!salt) return Malformed("The server's SCRAM-SHA-256 salt (s=) is not valid base64");
  if (salt->empty()) return Malformed("The server's SCRAM-SHA-256 salt (s=) is empty");

  const std::optional<std::string_view> count_text = attribute(2, 'i');
  if (!count_text) {
    return Malformed("The server's SCRAM-SHA-256 first message has no iteration count (i=) after the salt");
  }
  // A positive number without leading zeros; ten digits and more are
  // beyond the ceiling anyway, and are not converted.
  const bool is_number = !count_text->empty() && count_text->front() != '0' &&
                         std::all_of(count_text->begin(), count_text->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!is_number) return Malformed("The server's SCRAM-SHA-256 iteration count (i=) is not a positive number");
  // Starts above the ceiling, so a count left unconverted is refused by the check for the most.
  // Nine digits reach 999,999,999 at most, which fits 32 bits; a ten-digit "5000000000" would not.
  std::uint32_t iterations = kMostIterations + 1;
  if (count_text->size() <= 9) std::from_chars(count_text->data(), count_text->data() + count_text->size(), iterations);
  if (iterations < kLeastIterations) {
    return Malformed("The server's SCRAM-SHA-256 iteration count " + std::to_string(iterations) +
                     " is below the least of " + std::to_string(kLeastIterations));
  }
  if (iterations > kMostIterations) {
    return Malformed("The server's SCRAM-SHA-256 iteration count is above the most of " +
                     std::to_string(kMostIterations));
  }
  // Extensions after the count are allowed and not understood.

  std::string client_final_without_proof(kChannelBinding);
  client_final_without_proof += ",r=";
  client_final_without_proof += *nonce;
  // Joins the client's first message, the server's message and the client's last one without its
  // proof. The server's goes in as received, not rebuilt from its attributes, so that extensions
  // after the count are signed too; a single differing byte would make both signatures mismatch.
  std::string auth_message = client_first_bare_;
  auth_message += ',';
  auth_message += message;
  auth_message += ',';
  auth_message += client_final_without_proof;

  Keys keys;
  platform::Pbkdf2HmacSha256(password_.View(), *salt, iterations, keys.salted_password);
  // The salted password is all that the steps below need, so the password goes as early as
  // possible. It could not serve a second derivation; the stage keeps one from being tried.
  password_.Clear();
  keys.client_key = platform::HmacSha256(platform::AsBytes(keys.salted_password), "Client Key");
  keys.stored_key = platform::Sha256(platform::AsBytes(keys.client_key));
  keys.client_signature = platform::HmacSha256(platform::AsBytes(keys.stored_key), auth_message);
  // The XOR hides the client key behind the signature. A server that holds the stored key can
  // compute the same signature, XOR it off again and check that the result hashes to the stored
  // key.
  for (std::size_t i = 0; i < keys.client_proof.size(); ++i) {
    keys.client_proof[i] = keys.client_key[i] ^ keys.client_signature[i];
  }
  keys.server_key = platform::HmacSha256(platform::AsBytes(keys.salted_password), "Server Key");
  // Computed now, while the keys exist, and compared when the server's final message comes.
  server_signature_ = platform::HmacSha256(platform::AsBytes(keys.server_key), auth_message);

  // Encoded straight into a secret buffer, with no ordinary string in between; the 32 bytes of the
  // proof become 44 characters.
  SecretString proof(Base64EncodedSize(keys.client_proof.size()));
  EncodeBase64(platform::AsBytes(keys.client_proof), proof.Data());
  SecretString client_final(client_final_without_proof);
  client_final.Append(",p=");
  client_final.Append(proof.View());
  stage_ = Stage::kServerFinal;
  return Base64Line(client_final.View(), true);
}

SaslStep ScramSha256Mechanism::CheckServerFinal(std::string_view message) {
  // server-final-message = (server-error / verifier) ["," extensions]
  const std::optional<std::vector<Attribute>> attributes = SplitAttributes(message);
  if (!attributes) return Malformed("The server's SCRAM-SHA-256 final message is not a list of attributes");
  // Only the first attribute decides; whatever follows it must be well formed but is otherwise
  // ignored.
  const Attribute& first = attributes->front();
  if (first.name == 'e') {
    return Fail(SaslFailureKind::kServerError,
                "The server ended the SCRAM-SHA-256 login with the error \"" + sasl_detail::Printable(first.value) + '"');
  }
  if (first.name != 'v') {
    return Malformed("The server's SCRAM-SHA-256 final message has neither a signature (v=) nor an error (e=)");
  }
  const std::optional<std::string> signature = DecodeBase64(first.value);
  if (!signature) return Malformed("The server's SCRAM-SHA-256 signature (v=) is not valid base64");
  if (!platform::EqualInConstantTime(*signature, platform::AsBytes(server_signature_))) {
    return Fail(SaslFailureKind::kServerNotVerified,
                "The server's SCRAM-SHA-256 signature is wrong: it did not prove that it knows the password");
  }
  stage_ = Stage::kVerified;
  // An empty line answers this 334, and the server's 235 may follow.
  return SaslLine{};
}

std::optional<SaslFailure> ScramSha256Mechanism::Finish() {
  // A 235 that comes early, say right after the client's first message, finds stage_ at
  // kServerFirst and is turned into a failure although the server reported success.
  if (stage_ == Stage::kVerified) return std::nullopt;
  stage_ = Stage::kEnded;
  return Fail(SaslFailureKind::kServerNotVerified,
              "The server accepted the SCRAM-SHA-256 login without proving that it knows the password");
}

}  // namespace tessiva::smtp
