// The media type of a file from its extension, for the Content-Type of an
// attachment: the system's table first (on Linux /etc/mime.types, on
// Windows the registry's "Content Type" of the extension), then a small
// table of the common types, else "application/octet-stream". Extensions
// compare without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessiva::platform {

inline constexpr std::string_view kUnknownContentType = "application/octet-stream";

// "Bericht.PDF" -> "application/pdf".
std::string ContentTypeOfFile(std::string_view file_name);

// What follows the name's last dot, in lower case: "pdf" for "Bericht.PDF";
// empty for "README", "bericht." and ".profile".
std::string FileExtension(std::string_view file_name);

// A type as it may stand in a header: "type/subtype" of MIME token
// characters. Whatever a system table gives is checked so.
bool IsMediaType(std::string_view type);

// The built-in table: pdf, png, jpg, gif, txt, csv, html, zip, xml, json,
// doc, docx, xls, xlsx and a few more. `extension` in lower case.
std::optional<std::string> BuiltInContentType(std::string_view extension);

// The system's table; nullopt where it knows none (or gives one that is no
// media type). `extension` in lower case.
std::optional<std::string> SystemContentType(std::string_view extension);

// A mime.types table: one type a line followed by its extensions; "#"
// begins a comment. An extension listed twice keeps its first type.
class MimeTypesTable {
 public:
  static MimeTypesTable Parse(std::string_view text);
  std::optional<std::string> Find(std::string_view extension) const;
  std::size_t Size() const { return types_.size(); }

 private:
  std::unordered_map<std::string, std::string> types_;
};

}  // namespace tessiva::platform
