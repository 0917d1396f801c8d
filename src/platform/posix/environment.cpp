#include "platform/environment.h"

#include <cstdlib>

namespace tessiva::platform {

std::optional<SecretString> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return SecretString(value);
}

}  // namespace tessiva::platform
