#include "oauth/oauth_failure.h"

namespace tessiva::oauth {

namespace {

std::string WithDetail(std::string line, const std::string& detail) {
  if (!detail.empty()) line += ": " + detail;
  return line;
}

}  // namespace

std::string OAuthFailureLine(const OAuthFailure& f) {
  const std::string& x = f.provider;
  switch (f.kind) {
    case OAuthFailureKind::kRevoked:
      return "> Fehler: Die OAuth-Anmeldung bei " + x + " ist abgelaufen oder widerrufen; einmal /OAUTHSETUP ausführen";
    case OAuthFailureKind::kClientRejected:
      return WithDetail("> Fehler: " + x + " lehnt die OAuth-Anwendung (Client-ID oder Client-Secret) ab", f.detail);
    case OAuthFailureKind::kUnreachable:
      return WithDetail("> Fehler: Der Anmeldedienst von " + x + " ist nicht erreichbar", f.detail);
    case OAuthFailureKind::kBadResponse:
      return WithDetail("> Fehler: Die Antwort des Anmeldedienstes von " + x + " ist unbrauchbar", f.detail);
    case OAuthFailureKind::kUntrustedCertificate:
      return WithDetail("> Fehler: Dem Zertifikat des Anmeldedienstes von " + x + " wird nicht vertraut", f.detail);
    case OAuthFailureKind::kOtherError:
      return WithDetail("> Fehler: " + x + " verweigert das OAuth-Token", f.detail);
    case OAuthFailureKind::kAccessDenied:
      return "> Fehler: Die Anmeldung bei " + x + " wurde abgelehnt";
    case OAuthFailureKind::kExpiredCode:
      return "> Fehler: Die Zeit für die Anmeldung bei " + x + " ist abgelaufen; /OAUTHSETUP erneut ausführen";
    case OAuthFailureKind::kNotSetUp:
      return "> Fehler: Für " + x + " ist keine OAuth-Anmeldung gespeichert; einmal /OAUTHSETUP ausführen";
    case OAuthFailureKind::kStoreUnsafe:
      return WithDetail("> Fehler: Der Token-Speicher ist nicht sicher und wird nicht benutzt", f.detail);
    case OAuthFailureKind::kStoreFailed:
      return WithDetail("> Fehler: Der Token-Speicher ist nicht nutzbar", f.detail);
    case OAuthFailureKind::kSettings: return WithDetail("> Fehler: OAuth-Einstellungen", f.detail);
    case OAuthFailureKind::kNoHttpLibrary:
      return WithDetail(
          "> Fehler: Für OAuth fehlt die Bibliothek libcurl.so.4; das Paket libcurl4 installieren", f.detail);
  }
  return "> Fehler: OAuth";
}

int OAuthExitCode(const OAuthFailure& failure) {
  switch (failure.kind) {
    case OAuthFailureKind::kRevoked:
    case OAuthFailureKind::kClientRejected:
    case OAuthFailureKind::kAccessDenied:
    case OAuthFailureKind::kNotSetUp: return 77;
    case OAuthFailureKind::kUnreachable:
    case OAuthFailureKind::kExpiredCode: return 75;
    case OAuthFailureKind::kBadResponse:
    case OAuthFailureKind::kUntrustedCertificate:
    case OAuthFailureKind::kOtherError:
    case OAuthFailureKind::kNoHttpLibrary: return 69;
    case OAuthFailureKind::kStoreFailed: return 73;
    case OAuthFailureKind::kStoreUnsafe:
    case OAuthFailureKind::kSettings: return 64;
  }
  return 1;
}

}  // namespace tessiva::oauth
