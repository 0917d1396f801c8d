#include "oauth/token_response.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"

namespace tessiva::oauth {

using platform::SecretString;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kMostBodyBytes = 256 * 1024;
constexpr std::size_t kMostTokenBytes = 32 * 1024;
constexpr std::size_t kMostDepth = 16;
constexpr std::int64_t kTenYears = 10LL * 366 * 24 * 3600;

// Deeper nesting than any answer of ours has is refused before parsing.
bool ShallowEnough(std::string_view body) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMostDepth) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The parsed document's strings wiped before it is freed: any may be a token.
void Wipe(Json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    platform::WipeSecret(text.data(), text.size());
  } else if (value.is_structured()) {
    for (Json& item : value) Wipe(item);
  }
}

class Document {
 public:
  explicit Document(std::string_view body) {
    if (body.size() <= kMostBodyBytes && ShallowEnough(body)) json_ = Json::parse(body, nullptr, false);
  }
  ~Document() {
    if (!json_.is_discarded()) Wipe(json_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool IsObject() const { return json_.is_object(); }
  const Json* Find(const char* name) const {
    const auto found = json_.find(name);
    return found == json_.end() ? nullptr : &*found;
  }
  const std::string* String(const char* name) const {
    const Json* value = Find(name);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
  }

 private:
  Json json_ = Json(nullptr);
};

bool IsTokenText(std::string_view text) {
  return !text.empty() && text.size() <= kMostTokenBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// A whole number in a JSON number or a string of digits (as some servers
// send it), within [least, most].
std::optional<std::int64_t> Seconds(const Json* value, std::int64_t least, std::int64_t most) {
  std::int64_t seconds = 0;
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(most)) return std::nullopt;
      seconds = static_cast<std::int64_t>(n);
    } else {
      seconds = value->get<std::int64_t>();
    }
  } else if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      seconds = seconds * 10 + (c - '0');
    }
  } else {
    return std::nullopt;
  }
  if (seconds < least || seconds > most) return std::nullopt;
  return seconds;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<TokenError> ErrorOf(const Document& document) {
  const std::string* error = document.String("error");
  if (!error) return std::nullopt;
  TokenError result{PrintableText(*error), {}};
  if (const std::string* description = document.String("error_description")) {
    result.description = PrintableText(*description);
  }
  return result;
}

bool IsPrintableAddress(std::string_view text) {
  return text.size() > 8 && text.size() <= 2048 && EqualsIgnoringCase(text.substr(0, 8), "https://") &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

void AppendJsonString(SecretString& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out.Append('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.Append('\\');
      out.Append(c);
    } else if (byte < 0x20) {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.Append(std::string_view(escaped, 6));
    } else {
      out.Append(c);
    }
  }
  out.Append('"');
}

}  // namespace

std::string PrintableText(std::string_view text) {
  constexpr std::size_t kMostChars = 300;
  std::string result;
  for (const char c : text.substr(0, kMostChars)) {
    const auto byte = static_cast<unsigned char>(c);
    result += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  if (text.size() > kMostChars) result += "...";
  return result;
}

TokenResponse ParseTokenResponse(int status, std::string_view body) {
  const Document document(body);
  if (!document.IsObject()) {
    return UnusableResponse{"no JSON object (HTTP " + std::to_string(status) + ")"};
  }
  if (std::optional<TokenError> error = ErrorOf(document)) return std::move(*error);
  if (status != 200) return UnusableResponse{"HTTP " + std::to_string(status) + " without an error"};
  const std::string* access = document.String("access_token");
  if (!access) return UnusableResponse{"no access_token"};
  if (!IsTokenText(*access)) return UnusableResponse{"an access_token that cannot be sent"};
  if (const Json* type = document.Find("token_type")) {
    if (!type->is_string() || !EqualsIgnoringCase(type->get_ref<const std::string&>(), "bearer")) {
      return UnusableResponse{"a token_type other than Bearer"};
    }
  }
  IssuedTokens tokens;
  if (const Json* expires = document.Find("expires_in")) {
    tokens.expires_in = Seconds(expires, 0, kTenYears);
    if (!tokens.expires_in) return UnusableResponse{"an expires_in that is no number of seconds"};
  }
  if (const Json* refresh = document.Find("refresh_token"); refresh && !refresh->is_null()) {
    if (!refresh->is_string() || !IsTokenText(refresh->get_ref<const std::string&>())) {
      return UnusableResponse{"a refresh_token that cannot be kept"};
    }
    tokens.refresh_token = SecretString(refresh->get_ref<const std::string&>());
  }
  tokens.access_token = SecretString(*access);
  return tokens;
}

DeviceResponse ParseDeviceResponse(int status, std::string_view body) {
  const Document document(body);
  if (!document.IsObject()) {
    return UnusableResponse{"no JSON object (HTTP " + std::to_string(status) + ")"};
  }
  if (std::optional<TokenError> error = ErrorOf(document)) return std::move(*error);
  if (status != 200) return UnusableResponse{"HTTP " + std::to_string(status) + " without an error"};
  const std::string* device_code = document.String("device_code");
  const std::string* user_code = document.String("user_code");
  // Google's name for it is "verification_url".
  const std::string* uri = document.String("verification_uri");
  if (!uri) uri = document.String("verification_url");
  if (!device_code || !IsTokenText(*device_code)) return UnusableResponse{"no usable device_code"};
  if (!user_code || !IsTokenText(*user_code) || user_code->size() > 64) {
    return UnusableResponse{"no usable user_code"};
  }
  if (!uri || !IsPrintableAddress(*uri)) return UnusableResponse{"no https verification_uri"};
  DeviceAuthorization authorization;
  const std::optional<std::int64_t> expires = Seconds(document.Find("expires_in"), 1, 24 * 3600);
  if (!expires) return UnusableResponse{"no usable expires_in"};
  authorization.expires_in = *expires;
  if (const Json* interval = document.Find("interval")) {
    const std::optional<std::int64_t> seconds = Seconds(interval, 1, 300);
    if (!seconds) return UnusableResponse{"an interval that is not 1 to 300 seconds"};
    authorization.interval = *seconds;
  }
  authorization.device_code = SecretString(*device_code);
  authorization.user_code = *user_code;
  authorization.verification_uri = *uri;
  return authorization;
}

SecretString SerializeTokenRecord(const TokenRecord& record) {
  SecretString out("{\"version\":1,\"access_token\":");
  AppendJsonString(out, record.access_token.View());
  out.Append(",\"expires_at\":");
  out.Append(std::to_string(record.expires_at));
  out.Append(",\"refresh_token\":");
  AppendJsonString(out, record.refresh_token.View());
  out.Append("}\n");
  return out;
}

std::optional<TokenRecord> ParseTokenRecord(std::string_view content) {
  const Document document(content);
  if (!document.IsObject()) return std::nullopt;
  const Json* version = document.Find("version");
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
  const std::string* access = document.String("access_token");
  const std::string* refresh = document.String("refresh_token");
  const std::optional<std::int64_t> expires_at =
      Seconds(document.Find("expires_at"), 0, std::numeric_limits<std::int64_t>::max() / 2);
  if (!access || !refresh || !expires_at) return std::nullopt;
  if ((!access->empty() && !IsTokenText(*access)) || (!refresh->empty() && !IsTokenText(*refresh))) {
    return std::nullopt;
  }
  TokenRecord record;
  record.access_token = SecretString(*access);
  record.refresh_token = SecretString(*refresh);
  record.expires_at = *expires_at;
  return record;
}

}  // namespace tessiva::oauth
