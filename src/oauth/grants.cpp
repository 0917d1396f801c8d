#include "oauth/grants.h"

#include <algorithm>
#include <array>
#include <span>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace tessiva::oauth {

using platform::HttpField;
using platform::SecretString;

namespace {

constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

std::string Base64Url(std::span<const unsigned char> bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) text += kAlphabet[(bits << (6 - count)) & 0x3F];
  return text;
}

std::string RandomText(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  platform::FillRandom(random);
  return Base64Url(random);
}

HttpField Field(std::string name, std::string_view value) { return HttpField{std::move(name), SecretString(value)}; }

// client_id always; the secret in the form where there is one.
void AddClient(std::vector<HttpField>& fields, const OAuthSettings& settings) {
  fields.push_back(Field("client_id", settings.client_id));
  if (!settings.client_secret.Empty()) fields.push_back(HttpField{"client_secret", settings.client_secret});
}

OAuthFailure Fail(OAuthFailureKind kind, const OAuthEndpoints& endpoints, std::string detail) {
  return OAuthFailure{kind, endpoints.name, std::move(detail)};
}

// The answer to a request, or why there is none to read: the connection,
// the certificate, a server error.
std::variant<platform::HttpResponse, OAuthFailure> Post(OAuthEnvironment& env, const OAuthEndpoints& endpoints,
                                                        const std::string& url,
                                                        const std::vector<HttpField>& fields) {
  platform::HttpResult result = env.http.PostForm(url, fields);
  if (auto* failure = std::get_if<platform::HttpFailure>(&result)) {
    switch (failure->kind) {
      case platform::HttpFailureKind::kUnreachable:
        return Fail(OAuthFailureKind::kUnreachable, endpoints, PrintableText(failure->text));
      case platform::HttpFailureKind::kUntrustedCertificate:
        return Fail(OAuthFailureKind::kUntrustedCertificate, endpoints, PrintableText(failure->text));
      case platform::HttpFailureKind::kRefused:
        return Fail(OAuthFailureKind::kSettings, endpoints, PrintableText(failure->text));
      case platform::HttpFailureKind::kLibraryMissing:
        return Fail(OAuthFailureKind::kNoHttpLibrary, endpoints, PrintableText(failure->text));
    }
  }
  platform::HttpResponse response = std::move(std::get<platform::HttpResponse>(result));
  // A server error, or too many requests: may pass.
  if (response.status >= 500 || response.status == 429) {
    return Fail(OAuthFailureKind::kUnreachable, endpoints, "HTTP " + std::to_string(response.status));
  }
  return response;
}

std::string Described(const TokenError& error) {
  return error.description.empty() ? error.error : error.error + " (" + error.description + ")";
}

OAuthFailure FailureOf(const TokenError& error, const OAuthEndpoints& endpoints) {
  if (error.error == "invalid_grant") return Fail(OAuthFailureKind::kRevoked, endpoints, Described(error));
  if (error.error == "invalid_client" || error.error == "unauthorized_client") {
    return Fail(OAuthFailureKind::kClientRejected, endpoints, Described(error));
  }
  if (error.error == "access_denied") return Fail(OAuthFailureKind::kAccessDenied, endpoints, Described(error));
  if (error.error == "expired_token") return Fail(OAuthFailureKind::kExpiredCode, endpoints, Described(error));
  return Fail(OAuthFailureKind::kOtherError, endpoints, Described(error));
}

GrantResult ToResult(TokenResponse response, const OAuthEndpoints& endpoints) {
  if (auto* tokens = std::get_if<IssuedTokens>(&response)) return std::move(*tokens);
  if (const auto* error = std::get_if<TokenError>(&response)) return FailureOf(*error, endpoints);
  return Fail(OAuthFailureKind::kBadResponse, endpoints, std::get<UnusableResponse>(response).why);
}

std::variant<TokenResponse, OAuthFailure> AskForTokens(OAuthEnvironment& env, const OAuthEndpoints& endpoints,
                                                       const std::vector<HttpField>& fields) {
  auto response = Post(env, endpoints, endpoints.token_url, fields);
  if (auto* failure = std::get_if<OAuthFailure>(&response)) return std::move(*failure);
  const auto& answer = std::get<platform::HttpResponse>(response);
  return ParseTokenResponse(answer.status, answer.body.View());
}

GrantResult RequestTokens(OAuthEnvironment& env, const OAuthEndpoints& endpoints,
                          const std::vector<HttpField>& fields) {
  auto response = AskForTokens(env, endpoints, fields);
  if (auto* failure = std::get_if<OAuthFailure>(&response)) return std::move(*failure);
  return ToResult(std::move(std::get<TokenResponse>(response)), endpoints);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

SecretString PercentDecode(std::string_view text) {
  SecretString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.Append(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.Append(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<SecretString> RedirectQueryValue(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, std::min(query.find('#'), query.size()));
  while (!query.empty()) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kDonePage =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Tessiva</title></head>"
    "<body><p>Tessiva: Die Anmeldung ist angekommen. Dieses Fenster kann geschlossen werden.</p></body></html>";

}  // namespace

OAuthEnvironment SystemEnvironment(platform::HttpClient& http, std::function<void(const std::string&)> say) {
  return OAuthEnvironment{
      http,
      [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }, std::move(say)};
}

std::string PkceVerifier() { return RandomText(32); }

std::string PkceChallenge(std::string_view verifier) {
  const platform::Sha256Digest digest = platform::Sha256(verifier);
  return Base64Url(digest);
}

GrantResult RefreshGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints, OAuthEnvironment& env,
                         std::string_view refresh_token) {
  std::vector<HttpField> fields = {Field("grant_type", "refresh_token"), Field("refresh_token", refresh_token)};
  AddClient(fields, settings);
  fields.push_back(Field("scope", endpoints.scope));
  return RequestTokens(env, endpoints, fields);
}

GrantResult ClientCredentialsGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints,
                                   OAuthEnvironment& env) {
  if (settings.client_secret.Empty()) {
    return Fail(OAuthFailureKind::kSettings, endpoints, "OAUTHCLIENTSECRET fehlt");
  }
  if (endpoints.app_scope.empty()) {
    return Fail(OAuthFailureKind::kSettings, endpoints, "kein Scope für die Anmeldung als Anwendung (OAUTHSCOPE)");
  }
  std::vector<HttpField> fields = {Field("grant_type", "client_credentials")};
  AddClient(fields, settings);
  fields.push_back(Field("scope", endpoints.app_scope));
  return RequestTokens(env, endpoints, fields);
}

GrantResult DeviceGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints, OAuthEnvironment& env) {
  if (endpoints.device_url.empty()) {
    return Fail(OAuthFailureKind::kSettings, endpoints, "keine Geräte-Anmeldung (OAUTHDEVICEURL)");
  }
  std::vector<HttpField> request;
  AddClient(request, settings);
  request.push_back(Field("scope", endpoints.scope));
  auto response = Post(env, endpoints, endpoints.device_url, request);
  if (auto* failure = std::get_if<OAuthFailure>(&response)) return std::move(*failure);
  const auto& answer = std::get<platform::HttpResponse>(response);
  DeviceResponse device = ParseDeviceResponse(answer.status, answer.body.View());
  if (const auto* error = std::get_if<TokenError>(&device)) return FailureOf(*error, endpoints);
  if (const auto* unusable = std::get_if<UnusableResponse>(&device)) {
    return Fail(OAuthFailureKind::kBadResponse, endpoints, unusable->why);
  }
  const DeviceAuthorization& authorization = std::get<DeviceAuthorization>(device);
  env.say("Zur Anmeldung bei " + endpoints.name + " im Browser " + authorization.verification_uri +
          " öffnen und den Code " + authorization.user_code + " eingeben");

  const std::int64_t deadline =
      env.now() + std::min<std::int64_t>(authorization.expires_in, kMostSetupWait.count());
  std::int64_t interval = authorization.interval;
  std::vector<HttpField> poll = {Field("grant_type", kDeviceGrantType),
                                 HttpField{"device_code", authorization.device_code}};
  AddClient(poll, settings);
  for (;;) {
    if (env.now() + interval > deadline) return Fail(OAuthFailureKind::kExpiredCode, endpoints, "");
    env.sleep(std::chrono::seconds(interval));
    auto response = AskForTokens(env, endpoints, poll);
    if (auto* failure = std::get_if<OAuthFailure>(&response)) return std::move(*failure);
    TokenResponse& answer = std::get<TokenResponse>(response);
    if (const auto* error = std::get_if<TokenError>(&answer)) {
      if (error->error == "authorization_pending") continue;
      // RFC 8628, 3.5: five seconds more for this and every later poll.
      if (error->error == "slow_down") {
        interval += 5;
        continue;
      }
    }
    return ToResult(std::move(answer), endpoints);
  }
}

GrantResult AuthorizationCodeGrant(const OAuthSettings& settings, const OAuthEndpoints& endpoints,
                                   OAuthEnvironment& env, platform::LoopbackListener& listener,
                                   std::chrono::seconds wait) {
  if (endpoints.auth_url.empty()) {
    return Fail(OAuthFailureKind::kSettings, endpoints, "keine Anmeldung im Browser (OAUTHAUTHURL)");
  }
  const std::string verifier = PkceVerifier();
  const std::string state = RandomText(16);
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  std::string address = endpoints.auth_url;
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += "response_type=code&client_id=" + platform::PercentEncode(settings.client_id) +
             "&redirect_uri=" + platform::PercentEncode(redirect) + "&scope=" +
             platform::PercentEncode(endpoints.scope) + "&state=" + state + "&code_challenge=" +
             PkceChallenge(verifier) + "&code_challenge_method=S256";
  if (!settings.login.empty()) address += "&login_hint=" + platform::PercentEncode(settings.login);
  env.say("Zur Anmeldung bei " + endpoints.name + " diese Adresse im Browser öffnen: " + address);

  const std::optional<SecretString> target = listener.WaitForRequest("state=", kDonePage, wait);
  if (!target) return Fail(OAuthFailureKind::kExpiredCode, endpoints, "");
  const std::optional<SecretString> returned_state = RedirectQueryValue(target->View(), "state");
  // Another page's request to this port is not the answer to ours.
  if (!returned_state || !platform::EqualInConstantTime(returned_state->View(), state)) {
    return Fail(OAuthFailureKind::kBadResponse, endpoints, "the redirect's state is not the one sent");
  }
  if (const std::optional<SecretString> error = RedirectQueryValue(target->View(), "error")) {
    TokenError token_error{PrintableText(error->View()), {}};
    if (const auto description = RedirectQueryValue(target->View(), "error_description")) {
      token_error.description = PrintableText(description->View());
    }
    return FailureOf(token_error, endpoints);
  }
  const std::optional<SecretString> code = RedirectQueryValue(target->View(), "code");
  if (!code || code->Empty()) return Fail(OAuthFailureKind::kBadResponse, endpoints, "the redirect has no code");
  std::vector<HttpField> fields = {Field("grant_type", "authorization_code"), HttpField{"code", *code},
                                   Field("redirect_uri", redirect), Field("code_verifier", verifier)};
  AddClient(fields, settings);
  return RequestTokens(env, endpoints, fields);
}

}  // namespace tessiva::oauth
