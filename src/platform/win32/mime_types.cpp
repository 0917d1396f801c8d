#include <windows.h>

#include "platform/mime_types.h"

namespace tessiva::platform {

std::optional<std::string> SystemContentType(std::string_view extension) {
  // The extension becomes the name of a key: nothing that would name
  // another one.
  if (extension.empty() || extension.size() > 200 ||
      extension.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string key = std::string(".").append(extension);
  char value[256];
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), "Content Type", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;  // none there, or too long to be a type
  }
  std::string type(value);
  // Anyone may write the key; what goes into a header must be a type.
  if (!IsMediaType(type)) return std::nullopt;
  return type;
}

}  // namespace tessiva::platform
