// WinHTTP. The system's roots are WinHTTP's own check. With a CA file the
// unknown root is let through WinHTTP's handshake, and the chain is judged
// here, after the handshake and before the body (which may hold a secret)
// is written: a chain to a root the system trusts, or to a certificate of
// the CA file; names and dates stay WinHTTP's to check.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/tls_common.h"
#include "platform/win32/ca_store.h"

namespace tessiva::platform {

namespace {

constexpr std::size_t kMostBodyBytes = 1024 * 1024;
// WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, which mingw's headers may lack.
constexpr DWORD kSecureProtocolTls13 = 0x00002000;

struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, InternetClose>;

struct StoreClose {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

HttpFailure FailureOf(DWORD error, const char* step) {
  const std::string text = std::string(step) + " failed (WinHTTP error " + std::to_string(error) + ")";
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return {HttpFailureKind::kUntrustedCertificate, "certificate not trusted: " + text};
    // Wine's answer (and older systems') for a certificate refused in the
    // handshake; a TLS that has nothing in common ends the same way, and
    // is no more likely to pass later.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return {HttpFailureKind::kUntrustedCertificate, "certificate not accepted or no TLS in common: " + text};
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL: return {HttpFailureKind::kRefused, text};
    default: return {HttpFailureKind::kUnreachable, text};
  }
}

// The CA file's certificates in a store of their own.
Store LoadCaStore(const std::string& path, std::string* reason) {
  Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    *reason = "cannot open a certificate store";
    return nullptr;
  }
  if (LoadCaFile(path, store.get(), reason) != 0) return nullptr;
  return store;
}

// A chain from the server's certificate to a trusted root or to one of
// the CA file's certificates, for server authentication.
bool ChainTrusted(PCCERT_CONTEXT certificate, HCERTSTORE extra) {
  Store candidates(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!candidates) return false;
  CertAddStoreToCollection(candidates.get(), certificate->hCertStore, 0, 0);
  CertAddStoreToCollection(candidates.get(), extra, 0, 0);
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {server_auth};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, candidates.get(), &parameters, 0, nullptr, &chain) ||
      !chain) {
    return false;
  }
  bool trusted = false;
  if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    DWORD status = chain->TrustStatus.dwErrorStatus;
    // A root among the CA file's certificates is trusted; any other fault
    // of the chain still counts.
    if ((status & CERT_TRUST_IS_UNTRUSTED_ROOT) && InStore(extra, root)) {
      status &= ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT};
    }
    trusted = status == CERT_TRUST_NO_ERROR;
  }
  CertFreeCertificateChain(chain);
  return trusted;
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(const HttpClientSettings& settings) : settings_(settings) {}

  HttpResult PostForm(const std::string& url, const std::vector<HttpField>& fields) override {
    const SecretString body = FormBody(fields);
    return Perform(url, &body);
  }

  HttpResult Get(const std::string& url) override { return Perform(url, nullptr); }

 private:
  HttpResult Perform(const std::string& url, const SecretString* post) {
    if (!IsHttpsUrl(url)) return HttpFailure{HttpFailureKind::kRefused, "not an https address: " + url};
    Store extra;
    if (!settings_.ca_file.empty()) {
      std::string reason;
      extra = LoadCaStore(settings_.ca_file, &reason);
      if (!extra) return HttpFailure{HttpFailureKind::kRefused, reason};
    }
    std::wstring wide_url = Wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return HttpFailure{HttpFailureKind::kRefused, "not an https address: " + url};
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle session(WinHttpOpen(L"Tessiva", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return FailureOf(GetLastError(), "WinHttpOpen");
    // TLS 1.2 and later: WinHTTP's default on older systems (and Wine's)
    // still offers only the versions before it.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | kSecureProtocolTls13;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    const int timeout = static_cast<int>(settings_.timeout.count() * 1000);
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return FailureOf(GetLastError(), "WinHttpConnect");
    Handle request(WinHttpOpenRequest(connection.get(), post ? L"POST" : L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return FailureOf(GetLastError(), "WinHttpOpenRequest");
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
    if (extra) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    const wchar_t* headers = post ? L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n"
                                  : L"Accept: application/json\r\n";
    const DWORD length = post ? static_cast<DWORD>(post->Size()) : 0;
    // The headers first, the body only once the certificate was judged.
    if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, length, 0)) {
      return FailureOf(GetLastError(), "WinHttpSendRequest");
    }
    if (extra) {
      PCCERT_CONTEXT certificate = nullptr;
      DWORD size = sizeof certificate;
      if (!WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
          !certificate) {
        return HttpFailure{HttpFailureKind::kUntrustedCertificate, "certificate not trusted: none to check"};
      }
      const bool trusted = ChainTrusted(certificate, extra.get());
      CertFreeCertificateContext(certificate);
      if (!trusted) {
        return HttpFailure{HttpFailureKind::kUntrustedCertificate,
                           "certificate not trusted: no chain to a trusted root or to the CA file"};
      }
    }
    if (post && length > 0) {
      DWORD written = 0;
      if (!WinHttpWriteData(request.get(), post->View().data(), length, &written) || written != length) {
        return FailureOf(GetLastError(), "WinHttpWriteData");
      }
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return FailureOf(GetLastError(), "WinHttpReceiveResponse");
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return FailureOf(GetLastError(), "WinHttpQueryHeaders");
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
        WipeSecret(buffer, sizeof buffer);
        return FailureOf(GetLastError(), "WinHttpReadData");
      }
      if (got == 0) break;
      if (response.body.Size() + got > kMostBodyBytes) {
        WipeSecret(buffer, sizeof buffer);
        return HttpFailure{HttpFailureKind::kUnreachable, "the response is larger than 1 MiB"};
      }
      response.body.Append(std::string_view(buffer, got));
    }
    WipeSecret(buffer, sizeof buffer);
    return response;
  }

  HttpClientSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(const HttpClientSettings& settings) {
  return std::make_unique<WinHttpClient>(settings);
}

}  // namespace tessiva::platform
