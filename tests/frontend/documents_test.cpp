// The documents name every option, switch and script key of the table, and
// README's option table holds each option's line as its row gives it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/settings.h"

namespace tessiva::frontend {
namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(TESSIVA_SOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A man page's text with roff's "\-" read as the "-" it prints.
std::string ManPage(const std::string& name) {
  std::string text = SourceFile(name);
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text names `name` as a whole: no letter or digit right
// before or after it (so /TOM names no /TO), nor, for a key, a "/" or
// "-" before it (/TO names no key TO).
bool Names(std::string_view text, std::string_view name, bool key) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const char after = at + name.size() < text.size() ? text[at + name.size()] : ' ';
    const bool name_ends_in_a_word_byte = IsWordByte(name.back());
    if (IsWordByte(before) && IsWordByte(name.front())) continue;
    if (key && (before == '/' || before == '-')) continue;
    if (name_ends_in_a_word_byte && IsWordByte(after)) continue;
    return true;
  }
  return false;
}

TEST(Documents, NameEveryOptionSwitchAndKeyOfTheTable) {
  const std::pair<const char*, std::string> documents[] = {
      {"README.md", SourceFile("README.md")},
      {"doc/tessiva.1.in", ManPage("doc/tessiva.1.in")},
      {"doc/tessiva.en.1.in", ManPage("doc/tessiva.en.1.in")},
      {"packaging/windows/LIESMICH.TXT", SourceFile("packaging/windows/LIESMICH.TXT")},
  };
  for (const auto& [file, text] : documents) {
    SCOPED_TRACE(file);
    ASSERT_FALSE(text.empty());
    for (const OptionRow& row : OptionTable()) {
      if (!row.option.empty()) {
        EXPECT_TRUE(Names(text, row.option, false)) << "option " << row.option;
      }
      if (!row.key.empty()) {
        EXPECT_TRUE(Names(text, row.key, true)) << "key " << row.key;
      }
    }
  }
}

TEST(Documents, ReadmesOptionTableIsTheTables) {
  const std::string readme = SourceFile("README.md");
  for (const OptionRow& row : OptionTable()) {
    if (row.option.empty()) continue;
    const std::string line = "| `" + std::string(row.option) + "` | " + std::string(row.doc) + " |\n";
    EXPECT_NE(readme.find("\n" + line), std::string::npos) << "README lacks the line\n" << line;
  }
}

}  // namespace
}  // namespace tessiva::frontend
