/*
 * Pins how script text becomes lines and key/value pairs. SplitTextLines cuts the text at its line
 * ends, SplitKeyValue cuts one line at its first "=", and ReadTextFileLines gives a file's lines
 * or throws. The first two run on tables of literal text; the last needs a real file in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/script_file.h"
#include "platform/exception.h"
#include "support/temp_dir.h"

namespace tessiva::frontend {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitTextLines, LineEnds) {
  struct Case {
    std::string text;
    Lines lines;
  };
  // CR LF is one end, a lone CR or LF one each, and an end that closes the text opens no further
  // line: "a\r\nb\r\n" gives two lines, not three. In "a\r\r\nb" the first CR ends "a" and the CR
  // LF after it ends an empty line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},  // NUL ends the text
      {std::string("\0a", 2), {}},
      {"x=1 \t\n", {"x=1 \t"}},  // blanks stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(SplitTextLines(c.text), c.lines);
  }
}

TEST(SplitKeyValue, KeyUpperCasedBothUntrimmed) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  // Blanks beside the "=" stay with their side, so "SUBJECT = Hello" has the key "SUBJECT " with a
  // blank at its end, which differs from "SUBJECT".
  const Case cases[] = {
      {"Subject=Hello", "SUBJECT", "Hello"},
      {"SUBJECT = Hello", "SUBJECT ", " Hello"},
      {"  SUBJECT=Hello", "  SUBJECT", "Hello"},
      {"SUBJECT=\"This is an EMail\"", "SUBJECT", "\"This is an EMail\""},
      {"a=b=c", "A", "b=c"},
      {"TO", "TO", "TO"},  // no "=": the line is key and value
      {"bodyend", "BODYEND", "bodyend"},
      {"=x", "", "x"},
      {"", "", ""},
      {"h\xC3\xa4=1", "H\xC3\xa4", "1"},  // a multi-byte letter is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const KeyValue split = SplitKeyValue(c.line);
    EXPECT_EQ(split.key, c.key);
    EXPECT_EQ(split.value, c.value);
  }
}

TEST(ReadTextFileLines, ReadsWholeFileAndRaisesWhenUnreadable) {
  const test::TempDir dir;
  EXPECT_EQ(ReadTextFileLines(dir.WriteFile("s.txt", "HOST=a\r\nBODYBEGIN\nx\rBODYEND").string()),
            (Lines{"HOST=a", "BODYBEGIN", "x", "BODYEND"}));
  // A folder exists but cannot be read as a file.
  EXPECT_THROW(ReadTextFileLines(dir.Path().string()), platform::InOutError);
}

}  // namespace
}  // namespace tessiva::frontend
