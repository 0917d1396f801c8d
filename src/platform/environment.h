// The process's environment variables.
#pragma once

#include <optional>
#include <string>

#include "platform/secret_string.h"

namespace tessiva::platform {

// The variable that may hold the SMTP password. No child process gets it
// (see ChildEnvironment), and once read it leaves the environment.
inline constexpr const char* kPasswordVariable = "TESSIVA_PASSWORD";

// The value of a variable, nullopt when it is not set. Held as a secret:
// the variables the program reads may carry one (a password).
std::optional<SecretString> EnvironmentVariable(const std::string& name);

// Removes the variable from the process's environment, its value wiped
// where the process holds it. Nothing happens when it is not set.
void UnsetEnvironmentVariable(const std::string& name);

}  // namespace tessiva::platform
