#include "platform/http_client.h"

#include <cctype>

namespace tessiva::platform {

namespace {

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

template <typename Sink>
void Encode(std::string_view text, Sink& out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (Unreserved(byte)) {
      out.Append(c);
    } else {
      const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.Append(std::string_view(escaped, 3));
    }
  }
}

struct StringSink {
  std::string text;
  void Append(char c) { text += c; }
  void Append(std::string_view more) { text += more; }
};

}  // namespace

std::string PercentEncode(std::string_view text) {
  StringSink sink;
  Encode(text, sink);
  return std::move(sink.text);
}

SecretString PercentEncodeSecret(std::string_view text) {
  SecretString out;
  Encode(text, out);
  return out;
}

SecretString FormBody(const std::vector<HttpField>& fields) {
  SecretString body;
  for (const HttpField& field : fields) {
    if (!body.Empty()) body.Append('&');
    Encode(field.name, body);
    body.Append('=');
    Encode(field.value.View(), body);
  }
  return body;
}

bool IsHttpsUrl(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace tessiva::platform
