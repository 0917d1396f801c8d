// The SASL mechanisms answering a server's challenges. The input picks the
// mechanism and the user name; its rest, cut at CR LF, is the challenges,
// each given as it stands, in base64, or (for SCRAM-SHA-256's final
// message) as the right signature or a wrong one, with more bytes behind.
//
// For every mechanism: each line is free of CR, LF and NUL, the AUTH
// command fits SMTP's 512 bytes; the console's form is the line itself
// only where nothing secret is in it, and shows "****" for the response
// otherwise; neither a failure's text nor a message of the server's holds
// the password, its base64, or base64 that decodes to it (unless the
// server's own bytes held it), and both are printable.
//
// SCRAM-SHA-256 is followed by a server of the target's own: the client's
// first message is the user's and the nonce; a server-first message is
// answered exactly when it is one (the nonce extended, a salt, an
// iteration count from kLeastIterations to kMostIterations, so that no
// server makes the client spin), with the proof that the password gives;
// the exchange ends well only after the server's signature was right.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base64_model.h"
#include "fuzz_check.h"
#include "platform/crypto.h"
#include "platform/secret_string.h"
#include "smtp/base64.h"
#include "smtp/sasl.h"
#include "smtp/sasl_scram.h"
#include "smtp/trim.h"

namespace {

using namespace tessiva::smtp;
using tessiva::fuzz::DecodeBase64Strict;
using tessiva::platform::SecretString;
using tessiva::platform::Sha256Digest;

// RFC 7677's example, so that its exchange is a seed.
constexpr std::string_view kPassword = "pencil";
constexpr std::string_view kClientNonce = "rOprNGfwEbeRWgbNEkqO";
// Counts above this are answered in the tests, not here: one of a million
// rounds takes a third of a second, and the fuzzer would soon find nothing
// else.
constexpr std::uint32_t kMostFuzzedIterations = 8192;

// ---- What every mechanism keeps to -------------------------------------------

bool HoldsPassword(std::string_view text) {
  if (text.find(kPassword) != std::string_view::npos) return true;
  if (text.find(EncodeBase64(kPassword)) != std::string_view::npos) return true;
  // Any word of base64 that decodes to bytes holding it.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::optional<std::string> decoded = DecodeBase64Strict(text.substr(at, end - at));
    if (decoded && decoded->find(kPassword) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

bool IsPrintable(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// The console shows a line as it is only where it holds nothing secret:
// the command without a response, an empty line, or SCRAM-SHA-256's first
// message, which holds the user name and the nonce alone (the server below
// checks it byte for byte). Any other line shows "****" for the response.
void CheckLine(const SaslLine& line, std::string_view mechanism) {
  const std::string_view bytes = line.bytes.View();
  FUZZ_CHECK(bytes.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  // Responses may be longer (RFC 4954, 4); the command may not.
  const std::string command = "AUTH " + std::string(mechanism);
  if (bytes.starts_with(command)) FUZZ_CHECK(bytes.size() <= 510);
  if (line.display == bytes) {
    const std::string_view response = bytes.substr(std::min(bytes.rfind(' ') + 1, bytes.size()));
    const std::optional<std::string> decoded = DecodeBase64Strict(response);
    // OAUTHBEARER's lone ^A, which ends an exchange the server refused.
    FUZZ_CHECK(bytes.empty() || bytes == command ||
               (mechanism == "SCRAM-SHA-256" && decoded && decoded->starts_with("n,,")) ||
               (mechanism == "OAUTHBEARER" && bytes == "AQ=="));
  } else {
    FUZZ_CHECK(line.display == "****" || (line.display == command + " ****" && bytes.starts_with(command + " ")));
  }
}

// A failure's text, and a message of the server's, hold the password
// only where the server sent it.
void CheckText(std::string_view text, bool server_sent_password) {
  FUZZ_CHECK(IsPrintable(text));
  if (!server_sent_password) FUZZ_CHECK(!HoldsPassword(text));
}

void CheckStep(const SaslStep& step, std::string_view mechanism, bool server_sent_password) {
  if (const auto* line = std::get_if<SaslLine>(&step)) {
    CheckLine(*line, mechanism);
  } else {
    const SaslFailure& failure = std::get<SaslFailure>(step);
    FUZZ_CHECK(!failure.text.empty());
    CheckText(failure.text, server_sent_password);
  }
}

const SaslLine* LineOf(const SaslStep& step) { return std::get_if<SaslLine>(&step); }
std::optional<SaslFailureKind> FailureOf(const SaslStep& step) {
  if (const auto* failure = std::get_if<SaslFailure>(&step)) return failure->kind;
  return std::nullopt;
}

// ---- SCRAM-SHA-256's server ----------------------------------------------------

struct Attribute {
  char name;
  std::string_view value;
};

// "a=value,b=value": one letter and "=" each, no value holding ",".
std::optional<std::vector<Attribute>> Attributes(std::string_view message) {
  std::vector<Attribute> attributes;
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(message.find(',', at), message.size());
    const std::string_view part = message.substr(at, comma - at);
    if (part.size() < 2 || !((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z')) ||
        part[1] != '=') {
      return std::nullopt;
    }
    attributes.push_back({part[0], part.substr(2)});
    if (comma == message.size()) return attributes;
    at = comma + 1;
  }
}

struct ServerFirst {
  std::string_view nonce;
  std::string salt;
  std::uint32_t iterations;
};

// The server-first message the client must answer, or none.
std::optional<ServerFirst> ReadServerFirst(std::string_view message) {
  const std::optional<std::vector<Attribute>> attributes = Attributes(message);
  if (!attributes || attributes->size() < 3) return std::nullopt;
  const Attribute& nonce = (*attributes)[0];
  const Attribute& salt = (*attributes)[1];
  const Attribute& count = (*attributes)[2];
  if (nonce.name != 'r' || salt.name != 's' || count.name != 'i') return std::nullopt;
  for (const char c : nonce.value) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  if (!nonce.value.starts_with(kClientNonce) || nonce.value.size() == kClientNonce.size()) return std::nullopt;
  std::optional<std::string> salt_bytes = DecodeBase64Strict(salt.value);
  if (!salt_bytes || salt_bytes->empty()) return std::nullopt;
  if (count.value.empty() || count.value.size() > 7 || count.value[0] == '0') return std::nullopt;
  std::uint32_t iterations = 0;
  for (const char c : count.value) {
    if (c < '0' || c > '9') return std::nullopt;
    iterations = iterations * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (iterations < ScramSha256Mechanism::kLeastIterations || iterations > ScramSha256Mechanism::kMostIterations) {
    return std::nullopt;
  }
  return ServerFirst{nonce.value, std::move(*salt_bytes), iterations};
}

// The salted password, remembered for the salts and counts the fuzzer
// repeats.
Sha256Digest SaltedPassword(const std::string& salt, std::uint32_t iterations) {
  static std::map<std::pair<std::string, std::uint32_t>, Sha256Digest> known;
  const auto key = std::make_pair(salt, iterations);
  if (const auto found = known.find(key); found != known.end()) return found->second;
  if (known.size() > 4096) known.clear();
  Sha256Digest salted{};
  tessiva::platform::Pbkdf2HmacSha256(kPassword, salt, iterations, salted);
  return known[key] = salted;
}

std::string SaslName(std::string_view user) {
  std::string name;
  for (const char c : user) name += c == '=' ? "=3D" : c == ',' ? "=2C" : std::string(1, c);
  return name;
}

class ScramServer {
 public:
  enum class Stage { kHeldBack, kServerFirst, kServerFinal, kVerified, kEnded };

  explicit ScramServer(std::string_view user) : user_(user) {}

  void CheckStart(const SaslStep& step) {
    if (user_.find('\0') != std::string::npos) {
      FUZZ_CHECK(FailureOf(step) == SaslFailureKind::kUnusableCredentials);
      stage_ = Stage::kEnded;
      return;
    }
    const SaslLine* line = LineOf(step);
    FUZZ_CHECK(line != nullptr);
    client_first_bare_ = "n=" + SaslName(user_) + ",r=" + std::string(kClientNonce);
    constexpr std::string_view kCommand = "AUTH SCRAM-SHA-256";
    const std::string_view bytes = line->bytes.View();
    if (bytes == kCommand) {
      stage_ = Stage::kHeldBack;
      return;
    }
    FUZZ_CHECK(bytes.starts_with(kCommand) && bytes[kCommand.size()] == ' ');
    FUZZ_CHECK(DecodeBase64Strict(bytes.substr(kCommand.size() + 1)) == "n,," + client_first_bare_);
    FUZZ_CHECK(line->display == bytes);  // nothing secret in it
    stage_ = Stage::kServerFirst;
  }

  // False when the challenge is one the fuzzer is not to spend its time
  // on; checked before the client sees it.
  bool WorthAnswering(std::string_view challenge) const {
    if (stage_ != Stage::kServerFirst) return true;
    const std::optional<std::string> message = DecodeBase64Strict(Trim(challenge));
    const std::optional<ServerFirst> first = message ? ReadServerFirst(*message) : std::nullopt;
    return !first || first->iterations <= kMostFuzzedIterations;
  }

  void CheckAnswer(std::string_view challenge, const SaslStep& step) {
    const Stage stage = stage_;
    stage_ = Stage::kEnded;
    challenge = Trim(challenge);
    const std::optional<std::string> message = DecodeBase64Strict(challenge);
    switch (stage) {
      case Stage::kHeldBack: {
        if (!challenge.empty()) {
          FUZZ_CHECK(FailureOf(step) == SaslFailureKind::kMalformedChallenge);
          return;
        }
        const SaslLine* line = LineOf(step);
        FUZZ_CHECK(line != nullptr);
        FUZZ_CHECK(DecodeBase64Strict(line->bytes.View()) == "n,," + client_first_bare_);
        FUZZ_CHECK(line->display == line->bytes.View());
        stage_ = Stage::kServerFirst;
        return;
      }
      case Stage::kServerFirst: {
        const std::optional<ServerFirst> first = message ? ReadServerFirst(*message) : std::nullopt;
        if (!first) {
          FUZZ_CHECK(FailureOf(step) == SaslFailureKind::kMalformedChallenge);
          return;
        }
        const SaslLine* line = LineOf(step);
        FUZZ_CHECK(line != nullptr);
        FUZZ_CHECK(line->display == "****");
        CheckClientFinal(*message, *first, line->bytes.View());
        stage_ = Stage::kServerFinal;
        return;
      }
      case Stage::kServerFinal: {
        const std::optional<std::vector<Attribute>> attributes = message ? Attributes(*message) : std::nullopt;
        const std::optional<SaslFailureKind> failure = FailureOf(step);
        if (!attributes) {
          FUZZ_CHECK(failure == SaslFailureKind::kMalformedChallenge);
        } else if (attributes->front().name == 'e') {
          FUZZ_CHECK(failure == SaslFailureKind::kServerError);
        } else if (attributes->front().name != 'v') {
          FUZZ_CHECK(failure == SaslFailureKind::kMalformedChallenge);
        } else if (const std::optional<std::string> signature = DecodeBase64Strict(attributes->front().value);
                   !signature) {
          FUZZ_CHECK(failure == SaslFailureKind::kMalformedChallenge);
        } else if (*signature != tessiva::platform::AsBytes(server_signature_)) {
          FUZZ_CHECK(failure == SaslFailureKind::kServerNotVerified);
        } else {
          const SaslLine* line = LineOf(step);
          FUZZ_CHECK(line != nullptr && line->bytes.Empty() && line->display.empty());
          stage_ = Stage::kVerified;
        }
        return;
      }
      case Stage::kVerified:
      case Stage::kEnded:
        FUZZ_CHECK(FailureOf(step) == SaslFailureKind::kMalformedChallenge);
        return;
    }
  }

  void CheckFinish(const std::optional<SaslFailure>& failure) const {
    if (stage_ == Stage::kVerified) {
      FUZZ_CHECK(!failure);
    } else {
      FUZZ_CHECK(failure && failure->kind == SaslFailureKind::kServerNotVerified);
    }
  }

  // The signature a right final message carries, once there is one.
  std::string Signature() const {
    return stage_ == Stage::kServerFinal ? EncodeBase64(tessiva::platform::AsBytes(server_signature_)) : "";
  }

 private:
  // The client-final message: the nonce repeated, and the proof that the
  // password gives.
  void CheckClientFinal(std::string_view server_first, const ServerFirst& first, std::string_view line) {
    using tessiva::platform::AsBytes;
    using tessiva::platform::HmacSha256;
    const std::optional<std::string> client_final = DecodeBase64Strict(line);
    FUZZ_CHECK(client_final.has_value());
    const std::string without_proof = "c=biws,r=" + std::string(first.nonce);
    const std::string auth_message = client_first_bare_ + "," + std::string(server_first) + "," + without_proof;
    const Sha256Digest salted = SaltedPassword(first.salt, first.iterations);
    const Sha256Digest client_key = HmacSha256(AsBytes(salted), "Client Key");
    const Sha256Digest client_signature =
        HmacSha256(AsBytes(tessiva::platform::Sha256(AsBytes(client_key))), auth_message);
    std::string proof(client_key.size(), '\0');
    for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(client_key[i] ^ client_signature[i]);
    FUZZ_CHECK(*client_final == without_proof + ",p=" + EncodeBase64(proof));
    server_signature_ = HmacSha256(AsBytes(HmacSha256(AsBytes(salted), "Server Key")), auth_message);
  }

  std::string user_;
  std::string client_first_bare_;
  Sha256Digest server_signature_{};
  Stage stage_ = Stage::kEnded;
};

// ---- The challenges ---------------------------------------------------------

// A piece of the input as a challenge: its first byte says how.
std::string Challenge(std::string_view piece, const std::string& signature) {
  const std::uint8_t how = piece.empty() ? 0 : static_cast<std::uint8_t>(piece.front());
  const std::string_view rest = piece.empty() ? piece : piece.substr(1);
  switch (how % 4) {
    case 1: return EncodeBase64(rest);
    case 2:
    case 3: {
      if (signature.empty()) return EncodeBase64(rest);
      std::string value = signature;
      // A wrong one: one character of it changed to another of the alphabet.
      if (how % 4 == 3) {
        char& c = value[(how >> 2) % (value.size() - 1)];
        c = c == 'A' ? 'B' : 'A';
      }
      return EncodeBase64("v=" + value + std::string(rest));
    }
    default: return std::string(piece);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  constexpr SaslMechanismId kIds[] = {SaslMechanismId::kScramSha256, SaslMechanismId::kPlain,
                                      SaslMechanismId::kLogin, SaslMechanismId::kCramMd5,
                                      SaslMechanismId::kXoauth2, SaslMechanismId::kOauthbearer};
  const SaslMechanismId id = kIds[input.TakeByte() % 6];
  const std::string user(input.TakeText(std::size_t{input.TakeByte()} * 2));

  std::unique_ptr<SaslMechanism> mechanism;
  if (id == SaslMechanismId::kScramSha256) {
    mechanism = std::make_unique<ScramSha256Mechanism>(user, SecretString(kPassword), std::string(kClientNonce));
  } else {
    mechanism = MakeSaslMechanism(id, user, SecretString(kPassword));
  }
  FUZZ_CHECK(mechanism->Id() == id);
  const std::string_view name = mechanism->Name();
  const bool scram = id == SaslMechanismId::kScramSha256;
  ScramServer server(user);

  bool server_sent_password = false;
  const SaslStep start = mechanism->Start();
  CheckStep(start, name, server_sent_password);
  if (scram) server.CheckStart(start);
  // OAUTHBEARER: its response names the user in a GS2 header; the first
  // challenge after it is the server's error, answered with ^A alone, and
  // nothing after that.
  const bool bearer = id == SaslMechanismId::kOauthbearer;
  bool bearer_held_back = false;
  int bearer_answers = 0;
  if (bearer) {
    if (user.find('\x01') != std::string::npos) {
      FUZZ_CHECK(FailureOf(start) == SaslFailureKind::kUnusableCredentials);
    } else {
      std::string expected = "n,a=";
      for (const char c : user) expected += c == '=' ? "=3D" : c == ',' ? "=2C" : std::string(1, c);
      expected += ",\x01" "auth=Bearer " + std::string(kPassword) + "\x01\x01";
      const std::string_view bytes = LineOf(start)->bytes.View();
      bearer_held_back = bytes == "AUTH OAUTHBEARER";
      if (!bearer_held_back) FUZZ_CHECK(DecodeBase64Strict(bytes.substr(17)) == expected);
    }
  }

  for (std::string_view rest = input.Rest(); !rest.empty();) {
    // As reply lines: a lone CR or LF is part of one.
    const std::size_t end = std::min(rest.find("\r\n"), rest.size());
    const std::string challenge = Challenge(rest.substr(0, end), server.Signature());
    rest.remove_prefix(std::min(end + 2, rest.size()));
    if (scram && !server.WorthAnswering(challenge)) return 0;

    const std::optional<std::string> decoded = DecodeBase64Strict(Trim(challenge));
    server_sent_password = server_sent_password || HoldsPassword(challenge) || (decoded && HoldsPassword(*decoded));
    const SaslStep step = mechanism->Answer(challenge);
    CheckStep(step, name, server_sent_password);
    if (scram) server.CheckAnswer(challenge, step);
    if (bearer && LineOf(start)) {
      const int answer = bearer_answers++;
      if (bearer_held_back && answer == 0) {
        if (!Trim(challenge).empty()) FUZZ_CHECK(FailureOf(step) == SaslFailureKind::kMalformedChallenge);
      } else if (answer == (bearer_held_back ? 1 : 0) && LineOf(step)) {
        FUZZ_CHECK(LineOf(step)->bytes.View() == "AQ==");
      } else {
        FUZZ_CHECK(FailureOf(step).has_value());
      }
    }
    CheckText(mechanism->ServerMessage(), server_sent_password);
  }

  // The server's 235.
  const std::optional<SaslFailure> finish = mechanism->Finish();
  if (finish) CheckText(finish->text, server_sent_password);
  if (scram) server.CheckFinish(finish);
  return 0;
}
