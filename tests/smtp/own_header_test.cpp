/*
 * Checks how a header field written by the user becomes lines of the message, and how a priority
 * becomes header fields. CheckOwnHeader takes one "Name: value" item and a charset and gives
 * either encoded, folded lines or a problem with no lines. IsReservedFieldName is the test for
 * names that the user may not set. The priority goes through two steps: ParseMessagePriority turns
 * a keyword into a value or nothing, and PriorityHeaderLines turns the value into two fields.
 */
#include "smtp/own_header.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "smtp/message_priority.h"

namespace tessiva::smtp {
namespace {

// The sources' UTF-8, whatever the narrow literals' code page is.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

TEST(OwnHeaderTest, AcceptedFieldsGoThroughTheEncoder) {
  EXPECT_EQ(CheckOwnHeader("X-Mailer-Note: Hallo Welt", "utf-8").lines,
            std::vector<std::string>{"X-Mailer-Note: Hallo Welt"});
  // The blanks after the colon are not the value's; a field may be empty.
  EXPECT_EQ(CheckOwnHeader("X-Tag:\t  eins", "utf-8").lines, std::vector<std::string>{"X-Tag: eins"});
  // The blank after the colon is written even when no value follows it.
  EXPECT_EQ(CheckOwnHeader("X-Empty:", "utf-8").lines, std::vector<std::string>{"X-Empty: "});
  // A colon in the value is the value's.
  EXPECT_EQ(CheckOwnHeader("X-Url: http://example.com:8080/", "utf-8").lines,
            std::vector<std::string>{"X-Url: http://example.com:8080/"});
  // Bytes beyond ASCII as encoded words, never raw.
  EXPECT_EQ(CheckOwnHeader(Utf8(u8"X-Ort: München"), "utf-8").lines, std::vector<std::string>{"X-Ort: =?utf-8?Q?M=C3=BCnchen?="});
  // A long value is folded at its blanks.
  const OwnHeader long_one = CheckOwnHeader("X-Long: " + std::string(60, 'a') + " " + std::string(60, 'b'), "utf-8");
  // The unfolded line would have 8 + 60 + 1 + 60 = 129 characters. The break comes before the
  // blank between the two words, so the blank opens the second line and marks it as a
  // continuation. The two assertions also keep lines[1] in range.
  ASSERT_EQ(long_one.problem, OwnHeaderProblem::kNone);
  ASSERT_EQ(long_one.lines.size(), 2u);
  EXPECT_EQ(long_one.lines[1], " " + std::string(60, 'b'));
}

// The name is what stands before the first colon, taken as it is, so a blank in front of the colon
// makes it invalid. Reserved names match in any case, and anything that begins with "Content-" is
// reserved, known field or not. A CR or LF in the value is refused, alone or as a pair: otherwise
// the text after it could become a field of its own, as the Bcc in the first such case would.
TEST(OwnHeaderTest, Problems) {
  const struct {
    std::string item;
    OwnHeaderProblem problem;
  } cases[] = {
      {"X-Tag eins", OwnHeaderProblem::kNoColon},
      {": eins", OwnHeaderProblem::kInvalidName},
      {"X Tag: eins", OwnHeaderProblem::kInvalidName},
      {"X-Tag : eins", OwnHeaderProblem::kInvalidName},
      {Utf8(u8"X-Täg: eins"), OwnHeaderProblem::kInvalidName},
      {"X-\x7f: eins", OwnHeaderProblem::kInvalidName},
      {"from: a@example.com", OwnHeaderProblem::kReservedName},
      {"TO: a@example.com", OwnHeaderProblem::kReservedName},
      {"Bcc: a@example.com", OwnHeaderProblem::kReservedName},
      {"message-id: <x@y>", OwnHeaderProblem::kReservedName},
      {"Mime-Version: 1.0", OwnHeaderProblem::kReservedName},
      {"content-disposition: inline", OwnHeaderProblem::kReservedName},
      {"Content-X-Anything: 1", OwnHeaderProblem::kReservedName},
      {"Return-Path: <a@example.com>", OwnHeaderProblem::kReservedName},
      {"X-Tag: eins\r\nBcc: b@example.com", OwnHeaderProblem::kInvalidValue},
      {"X-Tag: eins\nzwei", OwnHeaderProblem::kInvalidValue},
      {"X-Tag: eins\rzwei", OwnHeaderProblem::kInvalidValue},
  };
  for (const auto& c : cases) {
    const OwnHeader header = CheckOwnHeader(c.item, "utf-8");
    EXPECT_EQ(header.problem, c.problem) << c.item;
    // A refused item gives no lines at all, not even the part before the fault.
    EXPECT_TRUE(header.lines.empty()) << c.item;
  }
  // This item stands outside the table because it holds a NUL: only the constructor with a length
  // keeps all 10 bytes, where a plain literal would end after "X-Tag: a".
  EXPECT_EQ(CheckOwnHeader(std::string("X-Tag: a\0b", 10), "utf-8").problem, OwnHeaderProblem::kInvalidValue);
}

// Reserved names match as a whole, so a longer name such as "Tos" or "X-From" stays free. The
// "Content-" prefix needs its hyphen and must stand at the start, which frees "Contents" and
// "X-Content-Type".
TEST(OwnHeaderTest, NamesThatOnlyResembleReservedOnes) {
  for (const char* name : {"X-From", "Tos", "Resent-To", "Contents", "X-Content-Type", "Subjects"}) {
    EXPECT_FALSE(IsReservedFieldName(name)) << name;
  }
}

TEST(MessagePriorityTest, KeywordsInAnyCase) {
  EXPECT_EQ(ParseMessagePriority("high"), MessagePriority::kHigh);
  EXPECT_EQ(ParseMessagePriority("Normal"), MessagePriority::kNormal);
  EXPECT_EQ(ParseMessagePriority("LOW"), MessagePriority::kLow);
  // The whole text must be the keyword: blanks around it are not trimmed, a longer word that
  // begins with it does not match, and the number used in X-Priority is no keyword.
  for (const char* other : {"", "urgent", "1", "HIGH ", " low", "HIGHEST"}) {
    EXPECT_EQ(ParseMessagePriority(other), std::nullopt) << other;
  }
}

// Each priority gives both fields, X-Priority first. Normal is written out as well, with 3, and
// does not leave the fields away.
TEST(MessagePriorityTest, Fields) {
  EXPECT_EQ(PriorityHeaderLines(MessagePriority::kHigh),
            (std::vector<std::string>{"X-Priority: 1 (Highest)", "Importance: high"}));
  EXPECT_EQ(PriorityHeaderLines(MessagePriority::kNormal),
            (std::vector<std::string>{"X-Priority: 3 (Normal)", "Importance: normal"}));
  EXPECT_EQ(PriorityHeaderLines(MessagePriority::kLow),
            (std::vector<std::string>{"X-Priority: 5 (Lowest)", "Importance: low"}));
}

}  // namespace
}  // namespace tessiva::smtp
