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

// The table holds media types only: Parse passes over the other lines.
std::optional<std::string> SystemContentType(std::string_view extension) { return SystemTable().Find(extension); }

}  // namespace tessiva::platform
