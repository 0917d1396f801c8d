// The CA file's certificates in a Windows certificate store, and whether
// a store holds a given certificate: the trust decisions of the TLS engine
// and of the HTTP client share them.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace tessiva::platform {

// Adds the CA file's certificates to `store` (null: only counts them). 0,
// or the TLS_E_CAFILE_ number with the reason.
int LoadCaFile(const std::string& path, HCERTSTORE store, std::string* reason);

// Whether `store` (null: none) holds `certificate`, by its whole encoding:
// issuer and serial number alone (CertCompareCertificate) are what a
// forger copies.
bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate);

}  // namespace tessiva::platform
