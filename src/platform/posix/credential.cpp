/*
 * Returns a default-constructed StoredCredential, whatever the argument.
 */
#include "platform/credential.h"

namespace tessiva::platform {

StoredCredential ReadStoredCredential(const std::string&) { return {}; }

}  // namespace tessiva::platform
