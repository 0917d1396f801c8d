// A received message read back by Python's email package (parse_message.py
// run by the Debian interpreter), in a form a test can check directly.
//
//   ParsedMessage parsed = ParseMessage(server.Messages().at(0).text);
//   EXPECT_EQ(parsed.Header("Subject"), "Hallo");
//   ASSERT_EQ(parsed.attachments.size(), 2u);
//   EXPECT_EQ(parsed.attachments[0].filename, "a.bin");
//   EXPECT_EQ(parsed.attachments[0].data, ReadFileBytes(original));
//   EXPECT_THAT(parsed.defects, testing::IsEmpty());
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessiva::test {

// The interpreter that sees Debian's python3-* packages.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

struct ParsedAttachment {
  std::string filename;      // unquoted, as the parser reads it; empty when none
  std::string content_type;  // e.g. "application/octet-stream"
  std::string data;          // decoded bytes
};

struct ParsedMessage {
  std::string content_type;  // e.g. "text/plain", "multipart/mixed"
  // Every header in order, the value with folding removed, as bytes.
  std::vector<std::pair<std::string, std::string>> headers;
  // The message text: the body, or the first text part that is no
  // attachment; decoded from its transfer encoding, not from its charset.
  std::optional<std::string> text;
  std::string text_type;
  std::string text_charset;
  std::vector<ParsedAttachment> attachments;
  // What the parser found malformed (a missing boundary, a bad base64
  // line...): empty for a well-formed message.
  std::vector<std::string> defects;

  // The first header of this name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // How many headers have this name (case-insensitive).
  std::size_t HeaderCount(std::string_view name) const;
};

// Throw std::runtime_error when the parser cannot run or fails.
ParsedMessage ParseMessage(std::string_view raw);
ParsedMessage ParseMessageFile(const std::filesystem::path& file);

}  // namespace tessiva::test
