// What a TLS client session is asked for and what it agreed on: plain
// values, free of any network header, for the socket's users.
#pragma once

#include <string>
#include <vector>

#include "platform/secret_string.h"

namespace tessiva::platform {

// How a TLS client session is set up.
struct TlsSettings {
  // The server's name (or address) as the user gave it: the certificate
  // must be for it, and a name (not an address) is sent to the server
  // (SNI) so that it can choose its certificate.
  std::string ServerName;
  // A PEM file of CA certificates trusted besides the system's; empty for
  // none.
  std::string CaFile;
  // Off: the certificate is not checked at all.
  bool Verify = true;
  // When the check fails, the session goes on, encrypted, and the reason
  // is reported instead of ending it.
  bool ContinueUnverified = false;
  // The client certificate sent when the server asks for one: a PEM file
  // (with the chain above it, if any), and the PEM file of its key, which
  // may be encrypted with the pass phrase; empty for none. The key file
  // may be the certificate's own.
  std::string ClientCertificate = {};
  std::string ClientKey = {};
  SecretString KeyPassword = {};
  // Pinned keys ("sha256//BASE64", key_pins.h): with any, trust comes from
  // them: the chain the server sent must hold a certificate with one of
  // these keys, whoever issued it; its name and dates are still checked.
  std::vector<std::string> Pins = {};
};

// Why a server's certificate was not accepted, the same on every platform.
enum class CertificateProblem {
  kNone,
  kNotChecked,    // verification was turned off
  kExpired,       // or not valid yet
  kSelfSigned,    // no issuer but itself, and not trusted as it is
  kUnknownIssuer, // the chain does not end in a trusted CA certificate
  kNameMismatch,  // valid, but for another name
  kOther,         // revoked, a bad signature, wrong usage, ...
};

// What a handshake agreed on, and how the certificate fared.
struct TlsInfo {
  std::string Protocol;   // "TLS 1.2", "TLS 1.3"; empty before a handshake completed
  std::string Cipher;     // the cipher suite's standard name
  std::string SubjectCN;  // the common name of the server certificate's subject
  bool Verified = false;  // trusted, valid now and for the server's name
  CertificateProblem Problem = CertificateProblem::kNone;
  // Why the certificate is not verified, or why the handshake failed;
  // empty otherwise. English, as the TLS library words it where it does.
  std::string Reason;
};

}  // namespace tessiva::platform
