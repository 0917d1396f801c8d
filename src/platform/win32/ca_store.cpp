/*
 * Turns the PEM blocks of a CA file into certificate contexts and looks certificates up in a store
 * by comparing encodings byte for byte. A block that fails to decode or parse is skipped, so one
 * usable block is enough for success.
 */
#include "platform/win32/ca_store.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/socket_errors.h"
#include "platform/tls_common.h"

namespace tessiva::platform {

namespace {

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

int LoadCaFile(const std::string& path, HCERTSTORE store, std::string* reason) {
  std::string text;
  if (!ReadCaFile(path, &text, reason)) return TLS_E_CAFILE_MISSING;
  int count = 0;
  for (std::string_view block : PemCertificateBlocks(text)) {
    DWORD size = 0;
    // Without a buffer the call only reports the size needed; the second call fills the buffer and
    // sets the size to the bytes written.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
      continue;
    }
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!certificate) continue;
    ++count;
    // The store takes its own copy, so this context is still freed below.
    if (store) CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_ALWAYS, nullptr);
    CertFreeCertificateContext(certificate);
  }
  if (count == 0) {
    if (reason) *reason = "no PEM certificate in CA file " + path;
    return TLS_E_CAFILE_INVALID;
  }
  return 0;
}

bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  if (!store) return false;
  bool found = false;
  PCCERT_CONTEXT each = nullptr;
  while (!found && (each = CertEnumCertificatesInStore(store, each)) != nullptr) found = SameCertificate(each, certificate);
  // Each enumeration call frees the context passed to it, so only a match, which ends the loop
  // early, leaves one to free.
  if (each) CertFreeCertificateContext(each);
  return found;
}

}  // namespace tessiva::platform
