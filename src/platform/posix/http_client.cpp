// libcurl (Debian's OpenSSL flavour), loaded at the first request. The CA
// file's certificates are added to the store OpenSSL fills from the
// system's roots, so both are trusted.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/http_client.h"
#include "platform/posix/curl_library.h"
#include "platform/tls_common.h"

namespace tessiva::platform {

namespace {

// A body larger than this is no token response.
constexpr std::size_t kMostBodyBytes = 1024 * 1024;

struct CurlFree {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct HeadersFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

struct Transfer {
  SecretString body;
  bool too_large = false;
  const std::string* ca_text = nullptr;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.Size() + bytes > kMostBodyBytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body.Append(std::string_view(data, bytes));
  return bytes;
}

CURLcode AddCaFile(CURL*, void* ssl_context, void* user) {
  const auto* transfer = static_cast<const Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  BIO* bio = BIO_new_mem_buf(transfer->ca_text->data(), static_cast<int>(transfer->ca_text->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  ERR_clear_error();
  BIO_free(bio);
  return CURLE_OK;
}

HttpFailure FailureOf(const CurlLibrary& curl, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? std::string(detail) : curl.easy_strerror(code);
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return {HttpFailureKind::kUntrustedCertificate, "certificate not trusted: " + text};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {HttpFailureKind::kRefused, text};
    default: return {HttpFailureKind::kUnreachable, text};
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpClientSettings& settings) : settings_(settings) {}

  HttpResult PostForm(const std::string& url, const std::vector<HttpField>& fields) override {
    const SecretString body = FormBody(fields);
    return Perform(url, &body);
  }

  HttpResult Get(const std::string& url) override { return Perform(url, nullptr); }

 private:
  HttpResult Perform(const std::string& url, const SecretString* post) {
    if (!IsHttpsUrl(url)) return HttpFailure{HttpFailureKind::kRefused, "not an https address: " + url};
    Transfer transfer;
    std::string ca_text;
    if (!settings_.ca_file.empty()) {
      std::string reason;
      if (!ReadCaFile(settings_.ca_file, &ca_text, &reason)) return HttpFailure{HttpFailureKind::kRefused, reason};
      transfer.ca_text = &ca_text;
    }
    std::string reason;
    const CurlLibrary* library = LoadCurlLibrary(&reason);
    if (!library) return HttpFailure{HttpFailureKind::kLibraryMissing, reason};
    const CurlLibrary& lib = *library;
    std::unique_ptr<CURL, CurlFree> curl(lib.easy_init(), CurlFree{library});
    if (!curl) return HttpFailure{HttpFailureKind::kRefused, "libcurl could not start a request"};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeout.count()));
    // The machine's own address never goes through a proxy.
    lib.easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeBody);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (transfer.ca_text) {
      lib.easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
      lib.easy_setopt(c, CURLOPT_SSL_CTX_DATA, &transfer);
    }
    std::unique_ptr<curl_slist, HeadersFree> headers(lib.slist_append(nullptr, "Accept: application/json"),
                                                     HeadersFree{library});
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (post) {
      // The form is read from our buffer, not copied into libcurl's.
      lib.easy_setopt(c, CURLOPT_POST, 1L);
      lib.easy_setopt(c, CURLOPT_POSTFIELDS, post->View().data());
      lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->Size()));
    }
    const CURLcode code = lib.easy_perform(c);
    if (transfer.too_large) return HttpFailure{HttpFailureKind::kUnreachable, "the response is larger than 1 MiB"};
    if (code != CURLE_OK) return FailureOf(lib, code, error);
    long status = 0;
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(transfer.body)};
  }

  HttpClientSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> MakeHttpClient(const HttpClientSettings& settings) {
  return std::make_unique<CurlHttpClient>(settings);
}

}  // namespace tessiva::platform

// Debian's libcurl brings p11-kit (through GnuTLS), whose load-time
// constructor calls newlocale(), which in glibc keeps a copy of LOCPATH
// that nothing frees: a leak of the system's, once per process, that the
// leak checker of a sanitized build would report for every run with
// LOCPATH set. Its quick stack ends in glibc's argz helper, which only
// the locale code uses. Outside such a build nothing calls this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libp11-kit.so\nleak:__argz_add_sep\n"; }
