/*
 * Finds a media type by trying its sources in order until one answers. ContentTypeOfFile takes the
 * extension in lower case, asks SystemContentType, then the built-in list, and falls back to the
 * unknown type. MimeTypesTable turns the text of a mime.types table into a map for the same kind
 * of lookup. Both lookups compare exactly, so they rely on the caller for lower case.
 */
#include "platform/mime_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/ascii.h"

namespace tessiva::platform {

namespace {

constexpr bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

// The count must match the entries: a larger one would add empty pairs, and an empty extension
// would then find an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kBuiltIn = {{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"zip", "application/zip"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"rtf", "application/rtf"},
    {"gz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
}};

}  // namespace

std::string FileExtension(std::string_view file_name) {
  const std::size_t name_at = file_name.find_last_of("/\\");
  // The folder goes first, so that its dots do not count: "a.b/readme" has no extension, and in
  // "dir/.profile" the dot stands at 0.
  if (name_at != std::string_view::npos) file_name.remove_prefix(name_at + 1);
  const std::size_t dot = file_name.rfind('.');
  // A name that only begins with a dot has none.
  if (dot == std::string_view::npos || dot == 0) return {};
  // Only the last dot counts: "a.tar.gz" gives "gz". After a final dot, substr starts at the very
  // end and gives an empty text.
  return LowerAscii(file_name.substr(dot + 1));
}

bool IsMediaType(std::string_view type) {
  const std::size_t slash = type.find('/');
  // The split is at the first slash, so "a/b/c" fails on the "/" in "b/c". Parameters fail as
  // well, since ";" is no token character.
  return slash != std::string_view::npos && IsToken(type.substr(0, slash)) && IsToken(type.substr(slash + 1));
}

std::optional<std::string> BuiltInContentType(std::string_view extension) {
  const auto known = std::find_if(kBuiltIn.begin(), kBuiltIn.end(),
                                  [&](const auto& entry) { return entry.first == extension; });
  if (known == kBuiltIn.end()) return std::nullopt;
  return std::string(known->second);
}

std::string ContentTypeOfFile(std::string_view file_name) {
  const std::string extension = FileExtension(file_name);
  if (extension.empty()) return std::string(kUnknownContentType);
  if (std::optional<std::string> type = SystemContentType(extension)) return *type;
  if (std::optional<std::string> type = BuiltInContentType(extension)) return *type;
  return std::string(kUnknownContentType);
}

MimeTypesTable MimeTypesTable::Parse(std::string_view text) {
  MimeTypesTable table;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty()) {
    // A last line without a line end gives npos, which min turns into the text's size; the min
    // below keeps end + 1 within the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Without a "#" the length is npos, which keeps the whole line.
    line = line.substr(0, line.find('#'));
    // The fields of the line: the type, then its extensions.
    std::string type;
    for (std::size_t at = 0;;) {
      while (at < line.size() && is_blank(line[at])) ++at;
      if (at == line.size()) break;
      std::size_t field_end = at;
      while (field_end < line.size() && !is_blank(line[field_end])) ++field_end;
      const std::string_view field = line.substr(at, field_end - at);
      at = field_end;
      // In "image/jpeg jpeg jpg" the first field becomes the type and the other two are each
      // mapped to it.
      if (type.empty()) {
        if (!IsMediaType(field)) break;  // a line that is no entry
        type = LowerAscii(field);
      } else {
        // emplace leaves a key that is already there alone; an assignment would let the last line
        // win.
        table.types_.emplace(LowerAscii(field), type);
      }
    }
  }
  return table;
}

std::optional<std::string> MimeTypesTable::Find(std::string_view extension) const {
  const auto found = types_.find(std::string(extension));
  if (found == types_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessiva::platform
