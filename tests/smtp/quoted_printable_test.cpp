/*
 * Checks quoted-printable encoding and the choice of transfer encoding. QuotedPrintableLine takes
 * one text line without its line end and writes its wire lines one by one: Next fills the caller's
 * buffer and returns the length, until Done. Known texts fix where lines break, and a decoder must
 * get the same bytes back from many others. ChooseTransferEncoding decides from the text lines and
 * the server's 8-bit support whether this encoding is needed at all.
 */
#include "smtp/quoted_printable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "header_decoder.h"
#include "smtp/transfer_encoding.h"

namespace tessiva::smtp {
namespace {

using decoding::DecodeQuotedPrintable;
using Lines = std::vector<std::string>;

// The wire lines as the transfer gets them: one at a time into a buffer
// that shows any write past the line.
Lines WireLines(std::string_view text) {
  Lines lines;
  QuotedPrintableLine encoder(text);
  while (!encoder.Done()) {
    // The 8 extra characters are a guard: Next is given no buffer size, so only their staying "#"
    // shows that it kept within the line length.
    std::string buffer(kQuotedPrintableLineLength + 8, '#');
    const std::size_t length = encoder.Next(buffer.data());
    EXPECT_LE(length, kQuotedPrintableLineLength);
    EXPECT_EQ(buffer.substr(kQuotedPrintableLineLength), std::string(8, '#'));
    lines.push_back(buffer.substr(0, length));
  }
  return lines;
}

TEST(QuotedPrintableTest, KnownLines) {
  const std::string a75(75, 'a');
  const std::string a76(76, 'a');
  // A wire line has at most 76 characters, and if more follows, one of them is the closing "=". So
  // 76 letters fit alone, but with a "b" after them only 75 stay. An escape is never split: after
  // 72 letters "=3D" and "b" fill the line exactly, while after 73 the escape would end at 76 with
  // no room for the "=", and it moves down whole. Of several blanks at the end only the last is
  // escaped.
  struct Case {
    std::string text;
    Lines wire;
  } cases[] = {
      {"", {""}},
      {"Hallo Welt", {"Hallo Welt"}},
      {"a=b", {"a=3Db"}},
      {"trailing blank ", {"trailing blank=20"}},
      {"trailing tab\t", {"trailing tab=09"}},
      {"   ", {"  =20"}},
      {"\xC3\xA4", {"=C3=A4"}},
      {".leading dot", {".leading dot"}},  // dot-stuffing is the transfer's
      {"nul\0cr\rlf\n", {"nul=00cr=0Dlf=0A"}},
      {a76, {a76}},
      {a76 + "b", {a75 + "=", "ab"}},
      {a75 + " ", {a75 + "=", "=20"}},  // "=20" does not fit the first line
      {std::string(74, 'a') + "=", {std::string(74, 'a') + "=", "=3D"}},
      {std::string(73, 'a') + "=b" + std::string(5, 'c'), {std::string(73, 'a') + "=", "=3Dbccccc"}},
      {std::string(72, 'a') + "=b", {std::string(72, 'a') + "=3Db"}},
  };
  // The table's literal ends at its NUL, so the text is set again with its length of 10. The index
  // is the row's position: a row added before it moves the index.
  cases[8].text = std::string("nul\0cr\rlf\n", 10);
  for (const Case& c : cases) EXPECT_EQ(WireLines(c.text), c.wire) << c.text;
}

TEST(QuotedPrintableTest, RoundTrip) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20240301);
  std::vector<std::string> texts = {
      std::string(5000, 'x'),
      "line with trailing blanks   \t \t",
      std::string(200, '='),
      std::string(300, ' '),
      "\xC3\x9C" "bersicht M\xC3\xA4rz \xE2\x82\xAC 100",
  };
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  // Each byte value, twice over, so that the bytes meet the line breaks at other places the second
  // time.
  texts.push_back(every_byte + every_byte);
  // The sizes lie around the breaks: 75, 76 and 77 for one line, 150 and 151 for two lines of 75.
  for (std::size_t size : {1, 2, 75, 76, 77, 150, 151, 999, 5000}) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    // push_back copies the text, so it can be overwritten below for the second variant.
    texts.push_back(text);
    // Mostly printable, with blanks in every position.
    for (char& c : text) c = " \t=abc"[random() % 6];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const Lines lines = WireLines(text);
    EXPECT_EQ(DecodeQuotedPrintable(lines), text);
    for (const std::string& line : lines) {
      for (const char c : line) {
        // char may be signed; without the cast a raw byte from 128 up would be negative and the
        // message of a failure harder to trust.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE((byte >= 33 && byte <= 126) || c == ' ' || c == '\t') << line;
      }
    }
    // A blank at the end of the text line would be lost on the way.
    const std::string& last = lines.back();
    EXPECT_TRUE(last.empty() || (last.back() != ' ' && last.back() != '\t')) << last;
  }
}

TEST(QuotedPrintableTest, AnEncoderIsReusedLineAfterLine) {
  QuotedPrintableLine encoder;
  // An encoder without a text is done at once. One started with an empty text is not: it still
  // gives one empty line, or empty lines would vanish from the message.
  EXPECT_TRUE(encoder.Done());
  // Exactly the longest line, with no room for a closing NUL: the length that Next returns is the
  // only end.
  char line[kQuotedPrintableLineLength];
  for (const std::string text : {"first =", "", "third"}) {
    encoder.Start(text);
    std::vector<std::string> wire;
    while (!encoder.Done()) wire.emplace_back(line, encoder.Next(line));
    EXPECT_EQ(wire, EncodeQuotedPrintable(text));
  }
}

// 8bit needs both a server that takes it and lines within the limit. A line that is too long, a
// NUL or a bare CR or LF forces quoted-printable whatever the server offers, even in pure ASCII.
// Other control characters stay 7bit, and so does a text without lines.
TEST(TransferEncodingTest, ChosenFromTheText) {
  const std::string fits(kMaxTextLineLength, 'a');
  const std::string too_long(kMaxTextLineLength + 1, 'a');
  struct Case {
    std::vector<std::string> lines;
    bool eight_bit_mime;
    TransferEncoding expected;
  } cases[] = {
      {{}, false, TransferEncoding::k7Bit},
      {{"Hallo", "", ".", "\x01\x7f controls are 7bit"}, false, TransferEncoding::k7Bit},
      {{fits}, false, TransferEncoding::k7Bit},
      {{"Gr\xC3\xBC\xC3\x9F" "e"}, true, TransferEncoding::k8Bit},
      {{"Gr\xFC\xDF" "e"}, false, TransferEncoding::kQuotedPrintable},
      {{"ascii", too_long}, false, TransferEncoding::kQuotedPrintable},
      {{"\xC3\xBC", too_long}, true, TransferEncoding::kQuotedPrintable},
      {{"bare\rcr"}, true, TransferEncoding::kQuotedPrintable},
      {{"bare\nlf"}, false, TransferEncoding::kQuotedPrintable},
      {{std::string("zero\0byte", 9)}, true, TransferEncoding::kQuotedPrintable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTransferEncoding(c.lines, c.eight_bit_mime), c.expected)
        << (c.lines.empty() ? "" : c.lines[0].substr(0, 20)) << " " << c.eight_bit_mime;
  }
  EXPECT_EQ(TransferEncodingName(TransferEncoding::k7Bit), "7bit");
  EXPECT_EQ(TransferEncodingName(TransferEncoding::k8Bit), "8bit");
  EXPECT_EQ(TransferEncodingName(TransferEncoding::kQuotedPrintable), "quoted-printable");
}

}  // namespace
}  // namespace tessiva::smtp
