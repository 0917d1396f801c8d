// The process's environment variables.
#pragma once

#include <optional>
#include <string>

#include "platform/secret_string.h"

namespace tessiva::platform {

// The value of a variable, nullopt when it is not set. Held as a secret:
// the variables the program reads may carry one (a password).
std::optional<SecretString> EnvironmentVariable(const std::string& name);

}  // namespace tessiva::platform
