// The reply reader on its own: bytes in, in every way of splitting them,
// lines and whole replies out. No socket is involved.
#include "smtp/reply_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {
namespace {

using Result = ReplyReader::Result;

struct Line {
  std::string text;
  std::int32_t code;
  bool continued;
  bool operator==(const Line&) const = default;
};

struct Reply {
  std::int32_t code;
  std::vector<std::string> lines;
  bool operator==(const Reply&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(line.text) << ", " << line.code << (line.continued ? ", -}" : "}");
}

void PrintTo(const Reply& reply, std::ostream* out) {
  *out << "{" << reply.code << ", " << ::testing::PrintToString(reply.lines) << "}";
}

// What the reader gave for a stream of bytes.
struct Taken {
  std::vector<Line> lines;
  std::vector<Reply> replies;
  Result end = Result::kNeedMore;  // or the result that ended the reading
  bool unread_after_last_reply = false;
  std::optional<std::string> invalid_line = std::nullopt;  // the line that ended it as kInvalidLine
  bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& taken, std::ostream* out) {
  *out << "lines " << ::testing::PrintToString(taken.lines) << ", replies " << ::testing::PrintToString(taken.replies)
       << ", end " << static_cast<int>(taken.end) << (taken.unread_after_last_reply ? ", unread" : "");
  if (taken.invalid_line) *out << ", invalid " << ::testing::PrintToString(*taken.invalid_line);
}

// Takes every line the reader holds; false when the reader gave up.
bool Drain(ReplyReader& reader, Taken& taken) {
  for (Result result; (result = reader.Next()) != Result::kNeedMore;) {
    if (result != Result::kLine) {
      taken.end = result;  // the client drops the connection here
      if (result == Result::kInvalidLine) taken.invalid_line = std::string(reader.Line().text);
      EXPECT_FALSE(reader.HasUnread()) << "nothing is read after it";
      return false;
    }
    const ReplyLine& line = reader.Line();
    taken.lines.push_back({std::string(line.text), line.code, line.continued});
    if (!line.continued) {
      taken.replies.push_back({reader.Reply().Code(), reader.Reply().Lines()});
      taken.unread_after_last_reply = reader.HasUnread();
    }
  }
  return true;
}

// Feeds the pieces in order, taking lines whenever the reader holds any: a
// piece larger than the reader's room goes in as room is made.
Taken Read(const std::vector<std::string_view>& pieces) {
  ReplyReader reader;
  Taken taken;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      piece.remove_prefix(reader.Feed(piece));
      if (!Drain(reader, taken)) return taken;
    }
  }
  return taken;
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  std::vector<Reply> replies;
  // The line that ends the reading, having no reply code or not its
  // reply's: the replies before it are taken, nothing after it.
  std::optional<std::string> invalid_line = std::nullopt;
};

std::string Bytes(std::string_view text) { return std::string(text); }

const std::vector<ReplyCase>& Table() {
  static const std::vector<ReplyCase> cases = {
      {"one line", "220 ready\r\n", {{220, {"220 ready"}}}},
      {"multi-line", "250-first\r\n250-second\r\n250 last\r\n", {{250, {"250-first", "250-second", "250 last"}}}},
      {"two replies joined", "220 ready\r\n250 hello\r\n", {{220, {"220 ready"}}, {250, {"250 hello"}}}},
      {"the code alone, or a tab after it", "250-\r\n250\r\n354\tgo\r\n", {{250, {"250-", "250"}}, {354, {"354\tgo"}}}},
      {"the lowest and the highest code", "200 a\r\n599 b\r\n", {{200, {"200 a"}}, {599, {"599 b"}}}},
      {"NUL inside a line", Bytes(std::string_view("220 re\0ady\r\n", 12)), {{220, {Bytes(std::string_view("220 re\0ady", 10))}}}},
      {"bare LF and CR are part of the line", "250-a\nb\r\n250 c\rd\r\r\n",
       {{250, {"250-a\nb", "250 c\rd\r"}}}},
      {"a dash after text is no continuation", "250 a-b\r\n", {{250, {"250 a-b"}}}},

      // Lines that must not pass for a reply, least of all for success.
      {"no digits", "abc\r\n", {}, "abc"},
      {"an empty line, and what follows is not read", "\r\n250 ok\r\n", {}, ""},
      {"blanks only", " \t\r\n", {}, " \t"},
      {"000", "000 x\r\n", {}, "000 x"},
      {"a fourth digit", "0250 ok\r\n", {}, "0250 ok"},
      {"digits that run on", "000000250 ok\r\n", {}, "000000250 ok"},
      {"two digits", "25 ok\r\n", {}, "25 ok"},
      {"a letter after the code", "250x ok\r\n", {}, "250x ok"},
      {"a dash after text", "250x-\r\n", {}, "250x-"},
      {"a code below 200", "199 x\r\n", {}, "199 x"},
      {"a code above 599", "600 x\r\n", {}, "600 x"},
      {"a minus sign", "-250 x\r\n", {}, "-250 x"},
      // The code is the line's first three bytes, nothing skipped before it.
      {"a blank before the code", " 250 ok\r\n", {}, " 250 ok"},
      {"a tab before the code", "\t250 ok\r\n", {}, "\t250 ok"},
      {"a plus sign before the code", "+250 ok\r\n", {}, "+250 ok"},
      {"a CR before the code", "\r250 ok\r\n", {}, "\r250 ok"},
      {"an LF before the code", "\n250 ok\r\n", {}, "\n250 ok"},
      {"a blank before a continuation", "250-a\r\n 250 b\r\n", {}, " 250 b"},
      {"a control character after the code", "250\x1b[2J\r\n", {}, "250\x1b[2J"},
      {"NUL alone", Bytes(std::string_view("\0\r\n", 3)), {}, Bytes(std::string_view("\0", 1))},
      {"mixed codes in one reply", "554-a\r\n554-b\r\n250 ok\r\n", {}, "250 ok"},
      {"a continuation of another code", "250-a\r\n251-b\r\n251 c\r\n", {}, "251-b"},
  };
  return cases;
}

TEST(ReplyReader, EveryReplyOfTheTableReadsTheSameHoweverItIsSplit) {
  for (const ReplyCase& c : Table()) {
    SCOPED_TRACE(c.name);
    const std::string_view bytes = c.bytes;
    const Taken whole = Read({bytes});
    EXPECT_EQ(whole.replies, c.replies);
    EXPECT_EQ(whole.end, c.invalid_line ? Result::kInvalidLine : Result::kNeedMore);
    EXPECT_EQ(whole.invalid_line, c.invalid_line);
    EXPECT_FALSE(whole.unread_after_last_reply);

    std::vector<std::string_view> single_bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) single_bytes.push_back(bytes.substr(i, 1));
    EXPECT_EQ(Read(single_bytes), whole) << "one byte at a time";
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      EXPECT_EQ(Read({bytes.substr(0, i), bytes.substr(i)}), whole) << "split at " << i;
      for (std::size_t j = i; j <= bytes.size(); ++j) {
        ASSERT_EQ(Read({bytes.substr(0, i), bytes.substr(i, j - i), bytes.substr(j)}), whole)
            << "split at " << i << " and " << j;
      }
    }
  }
}

TEST(ReplyReader, EveryLineIsTakenWithItsCodeAndWhetherTheReplyGoesOn) {
  const Taken taken = Read({"250-first\r\n250 last\r\n354 go\r\n"});
  EXPECT_EQ(taken.lines,
            (std::vector<Line>{{"250-first", 250, true}, {"250 last", 250, false}, {"354 go", 354, false}}));
}

TEST(ReplyReader, SaysWhetherBytesRemainBehindAReply) {
  ReplyReader reader;
  reader.Feed("220 ready\r\n250-more\r\n");
  ASSERT_EQ(reader.Next(), Result::kLine);
  EXPECT_TRUE(reader.HasUnread());  // a line sent ahead of its command
  ASSERT_EQ(reader.Next(), Result::kLine);
  EXPECT_FALSE(reader.HasUnread());
  reader.Feed("25");
  EXPECT_EQ(reader.Next(), Result::kNeedMore);
  EXPECT_TRUE(reader.HasUnread());  // part of a line
  reader.Clear();
  EXPECT_FALSE(reader.HasUnread());
  EXPECT_EQ(reader.Next(), Result::kNeedMore);
}

TEST(ReplyReader, AReplyOfManyLinesComesWholeAndInOrder) {
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back("250-line " + std::to_string(i) + " of many");
  lines.push_back("250 the end");
  for (const std::string& line : lines) bytes += line + "\r\n";
  ASSERT_GT(bytes.size(), 4 * ReplyReader::kBufferSize);

  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
    SCOPED_TRACE(chunk);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) pieces.push_back(std::string_view(bytes).substr(at, chunk));
    const Taken taken = Read(pieces);
    EXPECT_EQ(taken.replies, (std::vector<Reply>{{250, lines}}));
    EXPECT_EQ(taken.lines.size(), lines.size());
  }
}

TEST(ReplyReader, ALineMayFillTheBufferButNotOverflowIt) {
  const std::string longest = "250 " + std::string(ReplyReader::kMaxLineLength - 4, 'x');
  ASSERT_EQ(longest.size(), 4094u);
  struct Case {
    const char* name;
    std::string bytes;
    Taken expected;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", longest + "\r\n", {{{longest, 250, false}}, {{250, {longest}}}, Result::kNeedMore, false}},
      {"the limit behind other lines", "220-a\r\n220 b\r\n" + longest + "\r\n",
       {{{"220-a", 220, true}, {"220 b", 220, false}, {longest, 250, false}},
        {{220, {"220-a", "220 b"}}, {250, {longest}}},
        Result::kNeedMore,
        false}},
      // 4095 characters and the CR fill the buffer: the LF cannot come in.
      {"one byte more", longest + "y\r\n", {{}, {}, Result::kLineTooLong, false}},
      {"far more, behind a line", "220 a\r\n" + std::string(10000, 'z') + "\r\n",
       {{{"220 a", 220, false}}, {{220, {"220 a"}}}, Result::kLineTooLong, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read({c.bytes}), c.expected);
    std::vector<std::string_view> halves = {std::string_view(c.bytes).substr(0, 4095),
                                            std::string_view(c.bytes).substr(4095)};
    EXPECT_EQ(Read(halves), c.expected) << "split at 4095";
  }
}

TEST(ReplyReader, AReplyThatNeverEndsIsGivenUpAtItsLimit) {
  // Lines of 100 bytes on the wire, then a last line that brings the reply
  // to the limit exactly, or one byte beyond.
  const std::string line = "250-" + std::string(94, 'e');
  std::string lines;
  while (lines.size() + 2 * (line.size() + 2) <= ReplyReader::kMaxReplySize) lines += line + "\r\n";
  const std::size_t room = ReplyReader::kMaxReplySize - lines.size() - 2;
  const std::string exactly = lines + "250 " + std::string(room - 4, 'l') + "\r\n";
  ASSERT_EQ(exactly.size(), ReplyReader::kMaxReplySize);

  const Taken whole = Read({exactly, "220 next\r\n"});
  ASSERT_EQ(whole.replies.size(), 2u);
  EXPECT_EQ(whole.replies[0].lines.size(), lines.size() / 100 + 1);
  EXPECT_EQ(whole.end, Result::kNeedMore);

  const Taken over = Read({lines + "250 " + std::string(room - 3, 'l') + "\r\n", "220 next\r\n"});
  EXPECT_TRUE(over.replies.empty());
  EXPECT_EQ(over.end, Result::kReplyTooLong);
}

TEST(ShownReplyText, EscapesControlCharactersButKeepsTheRest) {
  EXPECT_EQ(ShownReplyText("250 gr\xc3\xbc\xc3\x9f dich\tok"), "250 gr\xc3\xbc\xc3\x9f dich\tok");
  EXPECT_EQ(ShownReplyText("\x1b]0;owned\x07\x1b[2J"), "\\x1b]0;owned\\x07\\x1b[2J");
  EXPECT_EQ(ShownReplyText(std::string_view("554 no\r250 OK\n\0\x7f\x1f", 17)),
            "554 no\\x0d250 OK\\x0a\\x00\\x7f\\x1f");
  EXPECT_EQ(ShownReplyText(""), "");
}

}  // namespace
}  // namespace tessiva::smtp
