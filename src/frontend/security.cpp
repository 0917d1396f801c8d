/*
 * Turns the settings into the TLS policy the SMTP client works by, and turns what came of the
 * connection into console lines and exit statuses. TlsPolicy serves before a connection,
 * TlsSessionLines once a session is encrypted, and the two failure functions when the send job
 * reports a failed step. None of them keeps state. The exit status decides more than the text: the
 * send job goes on to another server or attempt only after kExitTempFail, so choosing
 * kExitUnavailable here ends the run.
 */
#include "frontend/security.h"

#include "frontend/options.h"
#include "platform/port_text.h"
#include "platform/socket_errors.h"

namespace tessiva::frontend {

bool CredentialsGiven(const Settings& settings) { return !settings.login.empty(); }

bool IsSmtpsPort(std::string_view port) {
  return platform::IsImplicitTlsPort(port);
}

// Depends on nothing but the settings passed in, so the send job can call it once per server with
// that server's port swapped in. The port matters only under AUTO.
smtp::TSmtpTlsPolicy TlsPolicy(const Settings& settings) {
  smtp::TSmtpTlsPolicy policy;
  policy.CaFile = settings.ca_file;
  policy.Verify = !settings.tls_no_verify;
  // Never worse than the plain text it would otherwise be: the client lets
  // it count only where the session would be plain text without TLS.
  // Pins are the trust asked for: nothing goes on without them.
  policy.ContinueUnverified = settings.tls_mode == TlsMode::kAuto && settings.tls_pins.empty();
  policy.Pins = settings.tls_pins;
  policy.ClientCertificate = settings.client_certificate;
  policy.ClientKey = settings.client_key;
  policy.KeyPassword = settings.key_password;
  // The fields above are filled in for every mode, OFF included; Use alone says whether they come
  // to bear.
  switch (settings.tls_mode) {
    case TlsMode::kOff: policy.Use = smtp::tlsNone; break;
    case TlsMode::kSmtps: policy.Use = smtp::tlsImplicit; break;
    case TlsMode::kStartTls: policy.Use = smtp::tlsRequired; break;
    case TlsMode::kAuto:
      // The port is asked first: on 465 a login or pins still lead to TLS from the start, not to
      // STARTTLS.
      if (IsSmtpsPort(settings.port)) {
        policy.Use = smtp::tlsImplicit;
      } else if (CredentialsGiven(settings) || !settings.tls_pins.empty()) {
        // A login or a pin rules out a plain text session: port 587 with a login lands here,
        // without login and pins in the branch below.
        policy.Use = smtp::tlsRequired;
      } else {
        policy.Use = smtp::tlsIfOffered;
      }
      break;
  }
  return policy;
}

std::vector<std::string> TlsSessionLines(const platform::TlsInfo& session) {
  // A certificate may carry no common name; the line then speaks of the certificate alone.
  const std::string certificate = session.SubjectCN.empty() ? "Zertifikat" : "Zertifikat von " + session.SubjectCN;
  if (session.Verified) return {session.Protocol + ", " + session.Cipher + ", " + certificate + " geprüft"};
  std::vector<std::string> lines = {session.Protocol + ", " + session.Cipher + ", " + certificate + " nicht geprüft (" +
                                    session.Reason + ")"};
  // Turned off by the user, who is told so before the connection.
  if (session.Problem != platform::CertificateProblem::kNotChecked) {
    // Reached only when the check was made and failed, yet the session went on. With the check
    // turned off the first line is all there is.
    lines.push_back("Hinweis: Zertifikat des Servers nicht vertrauenswürdig (" + session.Reason +
                    "); weiter verschlüsselt, aber ohne Prüfung des Servers");
  }
  return lines;
}

namespace {

std::string ClientCertificateRefused(const std::string& certificate) {
  // An empty name means that no certificate was set, so the text points to the option instead of
  // naming a file.
  if (certificate.empty()) return "Der Server verlangt ein Client-Zertifikat (/CERT)";
  return "Der Server hat das Client-Zertifikat " + certificate + " abgelehnt";
}

}  // namespace

// Two steps: the kind of TLS failure first, then, for a handshake that failed, the client's error
// number.
std::optional<TlsFailureReport> TlsFailureOf(const smtp::TCustomSmtpClient& client) {
  switch (client.TlsFailure()) {
    // The send job then falls back to kExitTempFail with the outcome's own text.
    case smtp::tlsfNone: return std::nullopt;
    case smtp::tlsfNotOffered:
      return TlsFailureReport{kExitUnavailable, "Der Server bietet keine Verschlüsselung (STARTTLS) an"};
    // Leaves this switch only; the error number below tells the handshake failures apart.
    case smtp::tlsfHandshake: break;
  }
  const std::string& reason = client.TlsSession().Reason;
  switch (client.RequestError()) {
    case platform::TLS_E_UNTRUSTED:
      // Another attempt would meet the same certificate, so this does not count as temporary.
      return TlsFailureReport{kExitUnavailable, "Zertifikat des Servers nicht vertrauenswürdig: " + reason};
    case platform::TLS_E_HANDSHAKE:
      return TlsFailureReport{kExitUnavailable, "TLS-Handshake fehlgeschlagen: " + reason};
    case platform::TLS_E_PLAINTEXT:
      return TlsFailureReport{kExitUnavailable, "Unverschlüsselte Daten nach STARTTLS; Verbindung abgebrochen"};
    // Checked with the settings; the file changed since.
    case platform::TLS_E_CAFILE_MISSING: return TlsFailureReport{kExitNoInput, "CA-Datei: " + reason};
    // A missing file is kExitNoInput, one that is there but unusable is kExitUsage.
    case platform::TLS_E_CAFILE_INVALID: return TlsFailureReport{kExitUsage, "CA-Datei: " + reason};
    case platform::TLS_E_CLIENT_CERT_REFUSED:
      return TlsFailureReport{kExitUnavailable, ClientCertificateRefused(client.Tls.ClientCertificate) + ": " + reason};
    case platform::TLS_E_PIN_MISMATCH:
      return TlsFailureReport{kExitUnavailable, "Der Schlüssel des Servers passt zu keinem festgelegten Schlüssel: " +
                                                    reason};
    // Checked with the settings; the files changed since.
    case platform::TLS_E_CLIENT_CERT:
      return TlsFailureReport{kExitUsage, "Client-Zertifikat " + client.Tls.ClientCertificate +
                                              " nicht verwendbar: " + reason};
    default:
      // The connection ended: it may pass another time.
      return TlsFailureReport{kExitTempFail, "Verbindung während des TLS-Handshakes verloren: " +
                                                 platform::TAsyncSocket::ErrorDesc(client.RequestError()) +
                                                 (reason.empty() ? "" : " (" + reason + ")")};
  }
}

std::optional<TlsFailureReport> ConnectionFailureOf(int socket_error, const std::string& proxy_reason,
                                                    bool login_given, const std::string& client_certificate) {
  const std::string said = proxy_reason.empty() ? "" : " (" + proxy_reason + ")";
  // Added only where the proxy forbids the connection or objects to the login, since there it
  // helps to know whether a login was given at all.
  const std::string login = login_given ? "Anmeldedaten angegeben" : "keine Anmeldedaten angegeben";
  switch (socket_error) {
    case platform::PROXY_E_UNREACHABLE:
      // Temporary, as is a target the proxy cannot reach: the route may be back on a later
      // attempt. The refusals below are final.
      return TlsFailureReport{kExitTempFail, "Der Proxy ist nicht erreichbar" + said};
    case platform::PROXY_E_TARGET_UNREACHABLE:
      return TlsFailureReport{kExitTempFail, "Der Proxy erreicht den Server nicht" + said};
    case platform::PROXY_E_FORBIDDEN:
      return TlsFailureReport{kExitUnavailable, "Der Proxy lässt die Verbindung nicht zu" + said + "; " + login};
    case platform::PROXY_E_LOGIN_REQUIRED:
      return TlsFailureReport{kExitNoPermission, "Der Proxy verlangt eine Anmeldung" + said + "; " + login};
    case platform::PROXY_E_LOGIN_REFUSED:
      return TlsFailureReport{kExitNoPermission, "Der Proxy hat die Anmeldung abgelehnt" + said + "; " + login};
    case platform::PROXY_E_PROTOCOL:
    case platform::PROXY_E_REFUSED:
      return TlsFailureReport{kExitUnavailable, "Der Proxy hat die Verbindung abgelehnt" + said};
    case platform::TLS_E_CLIENT_CERT_REFUSED:
      // Under TLS 1.3 a server can refuse the client's certificate after the client has finished
      // its handshake, so the refusal may show up as a lost connection. No reason is passed in for
      // it here.
      return TlsFailureReport{kExitUnavailable, ClientCertificateRefused(client_certificate)};
    default:
      // The send job then tells lookup errors (kExitNoHost) from other connection errors
      // (kExitTempFail).
      return std::nullopt;
  }
}

}  // namespace tessiva::frontend
