// How the client encrypts its session, set before Open, and how an attempt
// to encrypt it failed: plain values for the client and its caller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tls_settings.h"

namespace tessiva::smtp {

enum TSmtpTlsUse : std::uint8_t {
  tlsNone,       // plain text throughout: STARTTLS is never sent
  tlsIfOffered,  // STARTTLS where the server offers it, else plain text
  tlsRequired,   // STARTTLS; a server that does not offer it ends the session before MAIL FROM
  tlsImplicit,   // TLS from the start, before the greeting (the SMTPS port)
};

// The socket's TLS settings themselves, and when to use them: the one
// value that goes from the caller's settings to the socket. ServerName is
// the client's Host, whatever it holds here. ContinueUnverified counts with
// tlsIfOffered alone: a certificate that fails the check ends nothing there;
// the session goes on encrypted and TlsSession() says why it is not
// verified (the session would be plain text otherwise). Where encryption is
// required, going on unverified is no option.
struct TSmtpTlsPolicy : platform::TlsSettings {
  TSmtpTlsUse Use = tlsNone;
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
