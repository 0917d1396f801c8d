// The authorization server's answers, parsed: a token response (RFC 6749
// 5.1), an error response (5.2), a device authorization response
// (RFC 8628 3.2), and the record of tokens the store keeps. Every parser
// takes outside bytes; nothing it keeps holds a control character, and a
// token is kept as a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/secret_string.h"

namespace tessiva::oauth {

struct IssuedTokens {
  platform::SecretString access_token;   // never empty; printable ASCII, no blank
  platform::SecretString refresh_token;  // empty where none came
  std::optional<std::int64_t> expires_in;  // seconds, 0 to ten years
};

// An "error" answer: its code and description, printable.
struct TokenError {
  std::string error;
  std::string description;
};

// Why the answer is of no use; printable, no secret.
struct UnusableResponse {
  std::string why;
};

using TokenResponse = std::variant<IssuedTokens, TokenError, UnusableResponse>;

// `status` is the HTTP status: a token only with 200, an error with any.
TokenResponse ParseTokenResponse(int status, std::string_view body);

struct DeviceAuthorization {
  platform::SecretString device_code;
  std::string user_code;         // printable, no blank
  std::string verification_uri;  // an https address, printable
  std::int64_t expires_in = 0;   // 1 s to one day
  std::int64_t interval = 5;     // 1 s to 5 min; 5 where none is given
};

using DeviceResponse = std::variant<DeviceAuthorization, TokenError, UnusableResponse>;
DeviceResponse ParseDeviceResponse(int status, std::string_view body);

// What the store keeps for an account.
struct TokenRecord {
  platform::SecretString access_token;   // may be empty
  std::int64_t expires_at = 0;           // seconds since 1970; 0: unknown, taken as expired
  platform::SecretString refresh_token;  // may be empty
};

platform::SecretString SerializeTokenRecord(const TokenRecord& record);
// None for content that is no record of ours.
std::optional<TokenRecord> ParseTokenRecord(std::string_view content);

// A text of the server's made fit for a console line: printable ASCII
// (other bytes as "?"), at most 300 characters.
std::string PrintableText(std::string_view text);

}  // namespace tessiva::oauth
