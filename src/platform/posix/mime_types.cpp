#include "platform/mime_types.h"

#include "platform/exception.h"
#include "platform/files.h"

namespace tessiva::platform {

namespace {

// Debian's media-types package keeps the system's table there.
constexpr const char* kMimeTypesPath = "/etc/mime.types";

const MimeTypesTable& SystemTable() {
  static const MimeTypesTable table = [] {
    try {
      return MimeTypesTable::Parse(ReadWholeFile(kMimeTypesPath));
    } catch (const InOutError&) {
      return MimeTypesTable{};  // missing or unreadable: the built-in table serves
    }
  }();
  return table;
}

}  // namespace

std::optional<std::string> SystemContentType(std::string_view extension) {
  std::optional<std::string> type = SystemTable().Find(extension);
  if (type && !IsMediaType(*type)) return std::nullopt;
  return type;
}

}  // namespace tessiva::platform
