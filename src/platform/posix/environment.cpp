#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

#include "platform/crypto.h"

namespace tessiva::platform {

std::optional<SecretString> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return SecretString(value);
}

void UnsetEnvironmentVariable(const std::string& name) {
  // The value's bytes stay where they are after unsetenv (for a variable
  // the process was started with, in the block /proc/<pid>/environ shows):
  // they are wiped first.
  if (char* value = std::getenv(name.c_str())) WipeSecret(value, std::strlen(value));
  unsetenv(name.c_str());
}

}  // namespace tessiva::platform
