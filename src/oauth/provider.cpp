#include "oauth/provider.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tessiva::oauth {

namespace {

struct Preset {
  OAuthProvider provider;
  std::string_view key;
  std::string_view name;
  std::string_view token_url;   // "{tenant}" replaced
  std::string_view device_url;
  std::string_view auth_url;
  std::string_view scope;
  std::string_view app_scope;
};

constexpr std::array<Preset, 3> kPresets = {{
    {OAuthProvider::kMicrosoft, "microsoft", "Microsoft",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/devicecode",
     "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize",
     "https://outlook.office.com/SMTP.Send offline_access", "https://outlook.office365.com/.default"},
    // No device flow for the mail scope: the browser on this machine.
    {OAuthProvider::kGoogle, "google", "Google", "https://oauth2.googleapis.com/token", "",
     "https://accounts.google.com/o/oauth2/v2/auth", "https://mail.google.com/", ""},
    {OAuthProvider::kCustom, "custom", "", "", "", "", "", ""},
}};

const Preset& PresetOf(OAuthProvider provider) {
  return *std::find_if(kPresets.begin(), kPresets.end(), [&](const Preset& p) { return p.provider == provider; });
}

std::string Replace(std::string_view pattern, std::string_view tenant) {
  std::string text(pattern);
  constexpr std::string_view kTenant = "{tenant}";
  if (const std::size_t at = text.find(kTenant); at != std::string::npos) text.replace(at, kTenant.size(), tenant);
  return text;
}

// The host of an https address, for the console.
std::string HostOf(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  const std::string_view rest = url.substr(start + 3);
  return std::string(rest.substr(0, std::min(rest.find_first_of("/:?#"), rest.size())));
}

bool IsTenant(std::string_view tenant) {
  return !tenant.empty() && tenant.size() <= 100 && std::all_of(tenant.begin(), tenant.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

bool IsHttps(std::string_view url) {
  if (url.size() <= 8) return false;
  std::string scheme(url.substr(0, 8));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return std::tolower(c); });
  return scheme == "https://" &&
         std::none_of(url.begin(), url.end(), [](char c) { return c <= ' ' || c == 0x7F; });
}

}  // namespace

std::optional<OAuthProvider> ParseOAuthProvider(std::string_view name) {
  for (const Preset& preset : kPresets) {
    if (name.size() == preset.key.size() &&
        std::equal(name.begin(), name.end(), preset.key.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return preset.provider;
    }
  }
  return std::nullopt;
}

std::variant<OAuthEndpoints, OAuthFailure> ResolveEndpoints(const OAuthSettings& settings) {
  const Preset& preset = PresetOf(settings.provider);
  const std::string tenant = settings.tenant.empty() ? "common" : settings.tenant;
  OAuthEndpoints endpoints;
  endpoints.token_url = settings.token_url.empty() ? Replace(preset.token_url, tenant) : settings.token_url;
  endpoints.device_url = settings.device_url.empty() ? Replace(preset.device_url, tenant) : settings.device_url;
  endpoints.auth_url = settings.auth_url.empty() ? Replace(preset.auth_url, tenant) : settings.auth_url;
  endpoints.scope = settings.scope.empty() ? std::string(preset.scope) : settings.scope;
  endpoints.app_scope = settings.scope.empty() ? std::string(preset.app_scope) : settings.scope;
  endpoints.name = preset.name.empty() ? HostOf(endpoints.token_url) : std::string(preset.name);

  const auto fail = [&](std::string text) {
    return OAuthFailure{OAuthFailureKind::kSettings, endpoints.name, std::move(text)};
  };
  if (settings.provider == OAuthProvider::kMicrosoft && !IsTenant(tenant)) {
    return fail("OAUTHTENANT ist kein Mandant (Buchstaben, Ziffern, \"-\", \".\", \"_\")");
  }
  if (settings.client_id.empty()) return fail("OAUTHCLIENTID fehlt");
  if (endpoints.token_url.empty()) return fail("OAUTHTOKENURL fehlt");
  if (endpoints.scope.empty()) return fail("OAUTHSCOPE fehlt");
  for (const std::string* url : {&endpoints.token_url, &endpoints.device_url, &endpoints.auth_url}) {
    if (!url->empty() && !IsHttps(*url)) return fail("keine https-Adresse: " + *url);
  }
  if (settings.login.empty()) return fail("LOGIN fehlt");
  return endpoints;
}

std::string TokenFileName(const OAuthSettings& settings) {
  std::string name(PresetOf(settings.provider).key);
  name += '_';
  // Two servers of one's own keep their logins apart.
  std::string account;
  if (settings.provider == OAuthProvider::kCustom) account = HostOf(settings.token_url) + "_";
  account += settings.login;
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : account) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '.' || c == '_' || c == '-' || c == '@') {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0x0F];
    }
  }
  return name;
}

}  // namespace tessiva::oauth
