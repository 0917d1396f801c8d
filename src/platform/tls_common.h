// Pieces the TLS transports of both platforms share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/transport.h"

namespace tessiva::platform {

// "TLS 1.2" for the version number as TLS writes it (0x0303); "TLS 1.0"
// and "SSL 3.0" for the old ones.
std::string TlsProtocolName(int version);

// The same words for the same problem on every platform where the
// library has none of its own.
std::string CertificateProblemText(CertificateProblem problem);

// Reads the whole CA file; false (and the reason) when it cannot be read.
bool ReadCaFile(const std::string& path, std::string* text, std::string* reason);

// The PEM blocks of certificates in `text`, each from its BEGIN line to
// its END line; the text around them is ignored.
std::vector<std::string_view> PemCertificateBlocks(std::string_view text);

}  // namespace tessiva::platform
