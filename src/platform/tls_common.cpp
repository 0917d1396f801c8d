/*
 * Puts TLS versions and certificate problems into words, and handles CA files in two parts:
 * ReadCaFile takes in the text and PemCertificateBlocks cuts the certificates out of it. No state
 * is kept between calls.
 */
#include "platform/tls_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tessiva::platform {

std::string TlsProtocolName(int version) {
  switch (version) {
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: {
      char text[32];
      // The mask limits the number to four hex digits: 0x0305 gives "TLS (0x0305)", and a negative
      // version cannot lengthen the text.
      std::snprintf(text, sizeof text, "TLS (0x%04x)", static_cast<unsigned>(version) & 0xffffu);
      return text;
    }
  }
}

std::string CertificateProblemText(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::kNone: return "";
    case CertificateProblem::kNotChecked: return "certificate verification turned off";
    case CertificateProblem::kExpired: return "certificate has expired";
    case CertificateProblem::kSelfSigned: return "self-signed certificate";
    case CertificateProblem::kUnknownIssuer: return "unable to get local issuer certificate";
    case CertificateProblem::kNameMismatch: return "hostname mismatch";
    case CertificateProblem::kOther: return "certificate verify failed";
  }
  // Reached only by a value that is none of the enumerators; without a default above, compilers
  // can warn about an enumerator left out.
  return "certificate verify failed";
}

bool ReadCaFile(const std::string& path, std::string* text, std::string* reason) {
  // Cleared so that an error left by an earlier call is not reported as the reason this open
  // failed.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (reason) *reason = "cannot read CA file " + path + (error != 0 ? ": " + std::string(std::strerror(error)) : "");
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (reason) *reason = "cannot read CA file " + path;
    return false;
  }
  return true;
}

// The blocks are views into text, so its storage must outlive them.
std::vector<std::string_view> PemCertificateBlocks(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string_view> blocks;
  std::size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    const std::size_t end = text.find(kEnd, at + kBegin.size());
    // A BEGIN line with no END line after it stops the search; the blocks found before it are
    // still returned.
    if (end == std::string_view::npos) break;
    blocks.push_back(text.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
  }
  return blocks;
}

}  // namespace tessiva::platform
