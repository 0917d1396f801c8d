/*
 * Checks message ids, random text and MIME boundaries, which all draw their characters from a
 * RandomSource passed in by the caller. The tests pass seeded, constant or counting sources, so
 * results can be repeated and rare cases forced. BoundaryNotInText gets the text either as a list
 * of lines with a transfer encoding or as a scan that shows it line by line.
 */
#include "smtp/message_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "smtp/mime_boundary.h"
#include "smtp/random_text.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

// The engine is shared, so copies of the returned source go on with one sequence instead of each
// starting again from the seed.
RandomSource Seeded(unsigned seed) {
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine](unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((*engine)());
  };
}

// Gives the extremes: 255 is a byte that RandomLettersAndDigits cannot use, 0 yields "A" each
// time.
RandomSource Constant(unsigned char value) {
  return [value](unsigned char* bytes, std::size_t count) { std::fill(bytes, bytes + count, value); };
}

bool IsLetterOrDigit(char c) { return kLettersAndDigits.find(c) != std::string_view::npos; }

TEST(MessageIdTest, Form) {
  const std::string id = MakeMessageId("mail.example.com", Seeded(1));
  // Stops the test on a wrong length, because the iterators and substr below would reach past the
  // end of a shorter id.
  ASSERT_EQ(id.size(), 1 + kMessageIdRandomLength + std::string("@mail.example.com>").size()) << id;
  EXPECT_EQ(id.front(), '<');
  EXPECT_TRUE(std::all_of(id.begin() + 1, id.begin() + 1 + kMessageIdRandomLength, IsLetterOrDigit)) << id;
  EXPECT_EQ(id.substr(1 + kMessageIdRandomLength), "@mail.example.com>");
}

TEST(MessageIdTest, NewForEveryMessage) {
  std::set<std::string> ids;
  // One source serves the whole loop; a new Seeded(2) in each round would make the same id a
  // thousand times.
  const RandomSource random = Seeded(2);
  for (int i = 0; i < 1000; ++i) ids.insert(MakeMessageId("example.com", random));
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(MessageIdTest, Domains) {
  // A final dot is dropped and address literals stay as they are. What cannot stand in an id
  // becomes "localhost" as a whole and is not repaired; a line break let through, for example,
  // would start a Bcc field of its own.
  struct Case {
    const char* domain;
    const char* right;
  } cases[] = {
      {"example.com", "example.com"},
      {"host.example.com.", "host.example.com"},
      {"my_pc", "my_pc"},
      {"[192.0.2.1]", "[192.0.2.1]"},
      {"[IPv6:2001:db8::1]", "[IPv6:2001:db8::1]"},
      {"", "localhost"},
      {"two words", "localhost"},
      {"a..b", "localhost"},
      {".a", "localhost"},
      {"host\r\nBcc: x@example.com", "localhost"},
      {"J\xC3\xBCrgens-PC", "localhost"},
      {"a@b", "localhost"},
      {"[a]b]", "localhost"},
  };
  for (const Case& c : cases) {
    const std::string id = MakeMessageId(c.domain, Seeded(3));
    EXPECT_EQ(id.substr(1 + kMessageIdRandomLength), std::string("@").append(c.right).append(">")) << c.domain;
  }
}

// There are 62 characters and 256 byte values, and 4 * 62 = 248. Were the remaining eight bytes
// used as well, eight characters would come up five times instead of four.
TEST(RandomTextTest, EveryCharacterEquallyLikely) {
  // Bytes counting up: the 248 usable ones give every character four
  // times, the eight above them none.
  auto next = std::make_shared<unsigned>(0);
  const RandomSource counting = [next](unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((*next)++);
  };
  const std::string text = RandomLettersAndDigits(248, counting);
  for (const char c : kLettersAndDigits) EXPECT_EQ(std::count(text.begin(), text.end(), c), 4) << c;
}

TEST(RandomTextTest, ABrokenSourceIsReported) {
  // No byte from this source is ever usable, so drawing has to give up at some point instead of
  // going on forever.
  EXPECT_THROW(RandomLettersAndDigits(22, Constant(255)), SmtpException);
  EXPECT_EQ(RandomLettersAndDigits(3, Constant(0)), "AAA");
}

TEST(MimeBoundaryTest, KeptWhenNoLineBeginsWithIt) {
  const std::string boundary = "= Multipart Boundary 0303001405";
  // Near misses: a blank after the dashes, the boundary in mid-line, and a line one character
  // short.
  const std::vector<std::string> text = {"Hallo", "-- = Multipart Boundary 0303001405", "x--" + boundary,
                                         "--= Multipart Boundary 030300140"};
  EXPECT_EQ(BoundaryNotInText(boundary, text, TransferEncoding::k8Bit, Constant(0)), boundary);
}

TEST(MimeBoundaryTest, LengthenedUntilNoLineBeginsWithIt) {
  const std::string boundary = "= Multipart Boundary 0303001405";
  // With these lines each boundary longer by one character is taken. Of those longer by two, only
  // the ones with a doubled character are, so a third character is enough in the worst case, hence
  // the limit of 3 below.
  std::vector<std::string> text = {"Hallo", "--" + boundary, "--" + boundary + "--"};
  // Every character that could follow, in the same line, twice over.
  for (const char c : kLettersAndDigits) {
    text.push_back("--" + boundary + c);
    text.push_back("--" + boundary + c + c);
  }
  int scans = 0;
  const TextLineScan scan = [&](const std::function<void(std::string_view)>& visit) {
    ++scans;
    for (const std::string& line : text) visit(line);
  };
  for (unsigned seed = 0; seed < 20; ++seed) {
    const std::string longer = BoundaryNotInText(boundary, scan, Seeded(seed));
    ASSERT_GT(longer.size(), boundary.size());
    EXPECT_LE(longer.size(), boundary.size() + 3);
    EXPECT_EQ(longer.substr(0, boundary.size()), boundary);
    EXPECT_TRUE(std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(boundary.size()), longer.end(),
                            IsLetterOrDigit));
    // rfind with position 0 looks at the start of the line only, so 0 means that the line begins
    // with the boundary.
    for (const std::string& line : text) EXPECT_NE(line.rfind("--" + longer, 0), 0u) << line;
  }
  EXPECT_EQ(scans, 20);  // once each
  // A source that always gives the same byte still finds a free one.
  const std::string longer =
      BoundaryNotInText(boundary, {"--" + boundary + "A"}, TransferEncoding::k7Bit, Constant(0));
  // The source keeps offering "A", which the text already uses, so the result moves on to "B".
  EXPECT_EQ(longer, boundary + "B");
}

TEST(MimeBoundaryTest, QuotedPrintableLinesAreWhatCounts) {
  // The second wire line of this text line begins with the boundary.
  const std::string boundary = "Multipart Boundary 0303001405";
  // Quoted-printable lines hold at most 76 characters, so the 75 x and the "=" of the soft break
  // fill the first one and "--" starts the next. In 8bit the line stays whole and the boundary is
  // kept.
  const std::vector<std::string> text = {std::string(75, 'x') + "--" + boundary};
  EXPECT_EQ(BoundaryNotInText(boundary, text, TransferEncoding::k8Bit, Seeded(5)), boundary);
  const std::string longer = BoundaryNotInText(boundary, text, TransferEncoding::kQuotedPrintable, Seeded(5));
  EXPECT_EQ(longer.size(), boundary.size() + 1);
  // Quoted-printable writes "=" as "=3D": a boundary that begins with one
  // never meets its text there.
  const std::string usual = "= Multipart Boundary 0303001405";
  EXPECT_EQ(BoundaryNotInText(usual, {"--" + usual, std::string(75, 'x') + "--" + usual},
                              TransferEncoding::kQuotedPrintable, Seeded(5)),
            usual);
}

TEST(MimeBoundaryTest, NeverPastSeventyCharacters) {
  const std::string boundary(kMaxBoundaryLength, 'b');
  // A boundary of full length has no room to grow, so a clash can only be reported. The next check
  // shows that the length alone is no error.
  EXPECT_THROW(BoundaryNotInText(boundary, {"--" + boundary}, TransferEncoding::k7Bit, Seeded(4)), SmtpException);
  EXPECT_EQ(BoundaryNotInText(boundary, {"--" + boundary.substr(1)}, TransferEncoding::k7Bit, Seeded(4)), boundary);
}

}  // namespace
}  // namespace tessiva::smtp
