// What went wrong in getting an access token, as a value; the front end
// turns it into its "> Fehler:" line and exit status (OAuthFailureLine,
// OAuthExitCode). No text here holds a token, a secret or a device code.
#pragma once

#include <string>

namespace tessiva::oauth {

enum class OAuthFailureKind {
  kRevoked,               // invalid_grant: the refresh token expired or was revoked
  kClientRejected,        // invalid_client, unauthorized_client
  kUnreachable,           // no connection, a time-out, a 5xx answer
  kBadResponse,           // no JSON object, no access_token, a token that cannot be sent
  kUntrustedCertificate,  // the token endpoint's certificate is not trusted
  kOtherError,            // another OAuth error (invalid_scope, invalid_request, ...)
  kAccessDenied,          // the user declined (device or browser)
  kExpiredCode,           // the device code, or the wait for the browser, ran out
  kNotSetUp,              // no refresh token saved and no client secret given
  kStoreUnsafe,           // the token file or folder is readable by others or not ours
  kStoreFailed,           // the token file cannot be read or written
  kSettings,              // settings incomplete or contradictory
  kNoHttpLibrary,         // the HTTP library (libcurl) cannot be loaded
};

struct OAuthFailure {
  OAuthFailureKind kind;
  std::string provider;  // "Microsoft", "Google", or the token endpoint's host
  std::string detail;    // the provider's description, or the reason; printable
};

// The console's line, beginning "> Fehler: ".
std::string OAuthFailureLine(const OAuthFailure& failure);
// 77 for a login to renew or a client refused, 75 for what may pass, 69
// for an unusable answer or a missing HTTP library, 64 for settings and an
// unsafe store, 73 for a store that cannot be written.
int OAuthExitCode(const OAuthFailure& failure);

}  // namespace tessiva::oauth
