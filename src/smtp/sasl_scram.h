// SCRAM-SHA-256 (RFC 7677, RFC 5802) without channel binding: the client
// proves that it knows the password without sending it, and the server
// proves that it knows it too; a server that cannot is a failure.
//
//   C: AUTH SCRAM-SHA-256 base64("n,,n=<user>,r=<client nonce>")
//   S: 334 base64("r=<client nonce><server nonce>,s=<salt>,i=<count>")
//   C: base64("c=biws,r=<nonce>,p=<proof>")            shown as "****"
//   S: 334 base64("v=<server signature>")   or "e=<error>"
//   C: (an empty line)
//   S: 235
//
// The user name and the password go in as their bytes: SASLprep is not
// applied, which leaves printable ASCII as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/secret_string.h"
#include "smtp/sasl.h"

namespace tessiva::smtp {

class ScramSha256Mechanism final : public SaslMechanism {
 public:
  // RFC 7677's floor. The ceiling keeps a hostile server from making the
  // client spin: a million rounds take a third of a second with libcrypto
  // and over a second with BCrypt under Wine, and still leave room above
  // the 600,000 that is recommended for stored PBKDF2-HMAC-SHA-256 hashes
  // nowadays.
  static constexpr std::uint32_t kLeastIterations = 4096;
  static constexpr std::uint32_t kMostIterations = 1'000'000;

  // `client_nonce`: printable ASCII without ","; tests give a fixed one.
  ScramSha256Mechanism(std::string_view user, platform::SecretString password, std::string client_nonce);
  ~ScramSha256Mechanism() override;

  // 24 bytes of the system's random source in base64: 32 characters.
  static std::string NewClientNonce();

  SaslStep Start() override;
  std::optional<SaslFailure> Finish() override;

 private:
  enum class Stage { kStart, kServerFirst, kServerFinal, kVerified, kEnded };

  SaslStep AnswerChallenge(std::string_view challenge) override;
  SaslStep AnswerServerFirst(std::string_view message);
  SaslStep CheckServerFinal(std::string_view message);

  std::string user_;
  platform::SecretString password_;
  std::string client_nonce_;
  std::string client_first_bare_;
  platform::Sha256Digest server_signature_{};
  Stage stage_ = Stage::kStart;
};

}  // namespace tessiva::smtp
