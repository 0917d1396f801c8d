/*
 * Reads a whole file of records into memory, cutting it at line feeds, then at tabs, and undoing
 * the escapes last.
 */
#include "support/record_file.h"

#include <string_view>

#include "support/temp_dir.h"

namespace tessiva::test {

namespace {

std::string Unescape(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A lone backslash at the end of a field is kept as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    switch (field[++i]) {
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case 'n':
        text += '\n';
        break;
      default:
        // Covers the escaped backslash: in a\\tb the second backslash is consumed here, so the t
        // stays a letter.
        text += field[i];
    }
  }
  return text;
}

Record SplitRecord(std::string_view line) {
  Record fields;
  for (;;) {
    std::size_t tab = line.find('\t');
    // Unescaped only after the cut, so a tab inside a field cannot split it.
    fields.push_back(Unescape(line.substr(0, tab)));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::vector<Record> ReadRecordFile(const std::filesystem::path& file) {
  const std::string bytes = ReadFileBytes(file);
  std::vector<Record> records;
  std::string_view rest(bytes);
  // A final line feed adds no empty record.
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    records.push_back(SplitRecord(rest.substr(0, lf)));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return records;
}

}  // namespace tessiva::test
