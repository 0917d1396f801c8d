// How the client encrypts its session, set before Open, and how an attempt
// to encrypt it failed: plain values for the client and its caller.
#pragma once

#include <cstdint>
#include <string>

namespace tessiva::smtp {

enum TSmtpTlsUse : std::uint8_t {
  tlsNone,       // plain text throughout: STARTTLS is never sent
  tlsIfOffered,  // STARTTLS where the server offers it, else plain text
  tlsRequired,   // STARTTLS; a server that does not offer it ends the session before MAIL FROM
  tlsImplicit,   // TLS from the start, before the greeting (the SMTPS port)
};

struct TSmtpTlsPolicy {
  TSmtpTlsUse Use = tlsNone;
  std::string CaFile;  // a PEM file of CA certificates trusted besides the system's; empty: none
  bool Verify = true;  // off: the certificate is not checked at all
  // With tlsIfOffered alone: a certificate that fails the check ends
  // nothing; the session goes on encrypted and TlsSession() says why it is
  // not verified. The session would be plain text otherwise.
  bool ContinueUnverified = false;
};

// Why the session did not become encrypted where it was to be.
enum TSmtpTlsFailure : std::uint8_t {
  tlsfNone,
  tlsfNotOffered,  // tlsRequired, and the server's EHLO reply offers no STARTTLS
  // The handshake failed, or the upgrade before it. RequestError() holds
  // the TLS_E_ number (platform/socket_errors.h), or the socket error
  // that ended the connection during the handshake; TlsSession().Reason
  // says why.
  tlsfHandshake,
};

}  // namespace tessiva::smtp
