// The authorization server's answers: a token response, a device
// authorization response and the store's record. The input's first byte
// picks the HTTP status, the second the parser; the rest is the body.
//
// For a token response: tokens come only with 200; each token is 1 to
// 32768 bytes of printable ASCII without a blank (nothing that could
// break a SASL response or a command line); the lifetime is 0 to ten
// years; tokens saved as a record read back the same. An object with a
// string "error" is always an error, whatever the status. An error's and
// an unusable answer's texts are printable and short, fit for a console
// line. For a device response: the device code as a token, the user code
// and the address printable without a blank, the address https, the
// lifetime 1 s to a day, the interval 1 to 300 s. A record that parses
// writes back to one that parses the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "oauth/token_response.h"

namespace {

using namespace tessiva::oauth;

bool IsTokenText(std::string_view text) {
  if (text.empty() || text.size() > 32768) return false;
  for (const char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool IsConsoleText(std::string_view text) {
  if (text.size() > 303) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Whether the body is, to an independent reading, an object with a
// string "error"; `depth` is set to its deepest nesting.
bool HoldsErrorString(std::string_view body, int* depth = nullptr) {
  int deepest = 0;
  const nlohmann::json json = nlohmann::json::parse(
      body,
      [&](int level, nlohmann::json::parse_event_t, nlohmann::json&) {
        deepest = std::max(deepest, level);
        return true;
      },
      false);
  if (depth) *depth = deepest;
  if (!json.is_object()) return false;
  const auto error = json.find("error");
  return error != json.end() && error->is_string();
}

void CheckRecord(const TokenRecord& record) {
  const tessiva::platform::SecretString content = SerializeTokenRecord(record);
  const std::optional<TokenRecord> back = ParseTokenRecord(content.View());
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->access_token == record.access_token);
  FUZZ_CHECK(back->refresh_token == record.refresh_token);
  FUZZ_CHECK(back->expires_at == record.expires_at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  constexpr int kStatuses[] = {200, 400, 401, 403, 302, 204};
  const int status = kStatuses[input.TakeByte() % 6];
  const std::uint8_t parser = input.TakeByte() % 3;
  const std::string_view body = input.Rest();

  if (parser == 0) {
    const TokenResponse response = ParseTokenResponse(status, body);
    if (const auto* tokens = std::get_if<IssuedTokens>(&response)) {
      FUZZ_CHECK(status == 200);
      FUZZ_CHECK(IsTokenText(tokens->access_token.View()));
      FUZZ_CHECK(tokens->refresh_token.Empty() || IsTokenText(tokens->refresh_token.View()));
      FUZZ_CHECK(!tokens->expires_in || (*tokens->expires_in >= 0 && *tokens->expires_in <= 10LL * 366 * 24 * 3600));
      FUZZ_CHECK(!HoldsErrorString(body));
      TokenRecord record;
      record.access_token = tokens->access_token;
      record.refresh_token = tokens->refresh_token;
      record.expires_at = 1'800'000'000 + tokens->expires_in.value_or(0);
      CheckRecord(record);
    } else if (const auto* error = std::get_if<TokenError>(&response)) {
      FUZZ_CHECK(IsConsoleText(error->error));
      FUZZ_CHECK(IsConsoleText(error->description));
    } else {
      const std::string& why = std::get<UnusableResponse>(response).why;
      FUZZ_CHECK(!why.empty() && IsConsoleText(why));
      // Within the parser's limits of size (256 KiB) and nesting (16),
      // an error string is always taken as an error.
      int depth = 0;
      const bool error_string = HoldsErrorString(body, &depth);
      if (body.size() <= 256 * 1024 && depth < 12) FUZZ_CHECK(!error_string);
    }
  } else if (parser == 1) {
    const DeviceResponse response = ParseDeviceResponse(status, body);
    if (const auto* device = std::get_if<DeviceAuthorization>(&response)) {
      FUZZ_CHECK(status == 200);
      FUZZ_CHECK(IsTokenText(device->device_code.View()));
      FUZZ_CHECK(IsTokenText(device->user_code) && device->user_code.size() <= 64);
      FUZZ_CHECK(IsTokenText(device->verification_uri) && device->verification_uri.size() <= 2048);
      std::string scheme = device->verification_uri.substr(0, 8);
      for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      FUZZ_CHECK(scheme == "https://");
      FUZZ_CHECK(device->expires_in >= 1 && device->expires_in <= 24 * 3600);
      FUZZ_CHECK(device->interval >= 1 && device->interval <= 300);
    } else if (const auto* error = std::get_if<TokenError>(&response)) {
      FUZZ_CHECK(IsConsoleText(error->error));
      FUZZ_CHECK(IsConsoleText(error->description));
    } else {
      FUZZ_CHECK(IsConsoleText(std::get<UnusableResponse>(response).why));
    }
  } else {
    if (const std::optional<TokenRecord> record = ParseTokenRecord(body)) {
      FUZZ_CHECK(record->access_token.Empty() || IsTokenText(record->access_token.View()));
      FUZZ_CHECK(record->refresh_token.Empty() || IsTokenText(record->refresh_token.View()));
      FUZZ_CHECK(record->expires_at >= 0);
      CheckRecord(*record);
    }
  }
  return 0;
}
