// HTTPS requests to an authorization server: a form posted, an address
// fetched, the status and the body returned. The server's certificate is
// always verified, against the system's trusted roots and the CA file if
// one is given; a switch that turns verification off for SMTP does not
// reach here. An untrusted certificate is told apart from a server that
// cannot be reached. libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/secret_string.h"

namespace tessiva::platform {

// The body may hold tokens: it is kept in a wiped buffer.
struct HttpResponse {
  int status = 0;
  SecretString body;
};

enum class HttpFailureKind {
  kUnreachable,           // no name, no connection, the connection lost, a time-out
  kUntrustedCertificate,  // the server's certificate is not trusted for its name
  kRefused,               // an address that is not https, or a request the library refused
  kLibraryMissing,        // the HTTP library cannot be loaded (libcurl, loaded at the first request)
};

// Why no response came; an English text that holds no secret.
struct HttpFailure {
  HttpFailureKind kind;
  std::string text;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

// A field of an application/x-www-form-urlencoded body; any value may be
// a secret.
struct HttpField {
  std::string name;
  SecretString value;
};

struct HttpClientSettings {
  std::string ca_file;  // PEM certificates trusted beside the system's; empty: the system's alone
  std::chrono::seconds timeout{60};  // for the whole of one request
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POST with the fields as a form; "Accept: application/json".
  virtual HttpResult PostForm(const std::string& url, const std::vector<HttpField>& fields) = 0;
  virtual HttpResult Get(const std::string& url) = 0;
};

std::unique_ptr<HttpClient> MakeHttpClient(const HttpClientSettings& settings);

// RFC 3986's unreserved characters as they are, every other byte as %XX.
std::string PercentEncode(std::string_view text);
SecretString PercentEncodeSecret(std::string_view text);
// name=value&name=value, both percent-encoded.
SecretString FormBody(const std::vector<HttpField>& fields);
// Whether `url` begins with "https://" (any case); the clients take no other.
bool IsHttpsUrl(std::string_view url);

}  // namespace tessiva::platform
