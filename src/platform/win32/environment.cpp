#include "platform/environment.h"

#include <stdlib.h>
#include <windows.h>

namespace tessiva::platform {

// The process's own block, as the system keeps it (the C runtime's copy
// is taken at start and may differ); in the ANSI code page, as every text.
std::optional<SecretString> EnvironmentVariable(const std::string& name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return SecretString();  // set, and empty
  }
  // The value may change between the calls: the buffer grows until it fits.
  for (;;) {
    SecretString value(static_cast<std::size_t>(size));
    const DWORD length = GetEnvironmentVariableA(name.c_str(), value.Data(), size);
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return SecretString();
    }
    if (length < size) return SecretString(value.View().substr(0, length));
    size = length;
  }
}

// The system's block is what a child would inherit; the C runtime's copy
// is dropped too, so that getenv no longer finds it either.
void UnsetEnvironmentVariable(const std::string& name) {
  SetEnvironmentVariableA(name.c_str(), nullptr);
  _putenv((name + "=").c_str());
}

}  // namespace tessiva::platform
