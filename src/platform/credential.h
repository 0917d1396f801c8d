// User name and password kept by the system's credential store: the
// Credential Manager's generic credentials on Windows (as `cmdkey
// /generic:target /user:... /pass:...` makes them); none elsewhere.
#pragma once

#include <string>

#include "platform/secret_string.h"

namespace tessiva::platform {

enum class CredentialOutcome {
  kFound,
  kNotFound,     // no generic credential of that target
  kUnsupported,  // this system has no store the program reads
  kFailed,       // the store could not be read; `error` holds the system's code
};

struct StoredCredential {
  CredentialOutcome outcome = CredentialOutcome::kUnsupported;
  unsigned long error = 0;
  std::string user;
  SecretString password;  // UTF-8; the store's copies wiped and freed
};

StoredCredential ReadStoredCredential(const std::string& target);

}  // namespace tessiva::platform
