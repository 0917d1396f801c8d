// What the settings ask of the session's protection, as the client takes
// it, and how the send job tells what came of it: the TLS session's line,
// and the lines and exit statuses of the ways encryption fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/exit_codes.h"
#include "frontend/settings.h"
#include "platform/tls_settings.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/tls_policy.h"

namespace tessiva::frontend {

// Whether the settings give credentials to log in with, which must not
// travel unencrypted: a user name to log in with (the password goes with it).
bool CredentialsGiven(const Settings& settings);

// The port of TLS from the start: 465, by number or by its service names
// ("smtps", "submissions", "ssmtp").
bool IsSmtpsPort(std::string_view port);

// The client's TLS for these settings (the modes of /TLS):
//   OFF        none;
//   SMTPS      TLS from the start, on any port;
//   STARTTLS   STARTTLS, required;
//   AUTO       TLS from the start on port 465; elsewhere STARTTLS, required
//              where credentials are given, else where the server offers
//              it, and then a certificate that fails the check is told and
//              the session goes on encrypted (better than plain text).
// The certificate is checked unless /TLSNOVERIFY.
smtp::TSmtpTlsPolicy TlsPolicy(const Settings& settings);

// The console's lines for a session once encrypted, without the "> ":
// "TLS 1.3, <cipher>, Zertifikat von <name> geprüft", or "nicht geprüft"
// with the reason, and then a "Hinweis:" line where a certificate that
// failed the check was let pass.
std::vector<std::string> TlsSessionLines(const platform::TlsInfo& session);

// A failed attempt to encrypt the session: the exit status and the
// error's text; nullopt when the failure had nothing to do with TLS.
struct TlsFailureReport {
  ExitCode code;
  std::string text;
};
std::optional<TlsFailureReport> TlsFailureOf(const smtp::TCustomSmtpClient& client);

// A connection that failed on the way through the proxy (a PROXY_E_
// number, its reason from the socket), or the server's refusal of the
// client certificate after the handshake; nullopt for any other error.
// `login_given`: whether the proxy's address held a login.
std::optional<TlsFailureReport> ConnectionFailureOf(int socket_error, const std::string& proxy_reason,
                                                    bool login_given, const std::string& client_certificate);

}  // namespace tessiva::frontend
