/*
 * Checks the reader of a message that comes ready made. PreparedMessageReader takes the bytes in
 * pieces of any size, passes each line to be sent to a callback without its line end, and gathers
 * the sender, the recipients, the size and the 8-bit flags on the way. ReadMessage here feeds it,
 * calls Finish and only then reads the results. Bcc fields are held back from the callback, but
 * their addresses still become recipients. AddressesOfField, which splits an address field's
 * value, is also tested alone.
 */
#include "smtp/prepared_message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "smtp/header_addresses.h"

namespace tessiva::smtp {
namespace {

// A u8 literal consists of char8_t, from which std::string can't be built directly, so the bytes
// are copied one by one.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// What the reader reported for one message, copied out after Finish so that it outlives the
// reader.
struct Read {
  std::vector<std::string> lines;
  PreparedMessageProblem problem;
  bool eight_bit;
  bool smtputf8;
  std::string sender;
  std::vector<std::string> recipients;
  std::uint64_t size;
};

// The message read in pieces of `piece` bytes.
Read ReadMessage(std::string_view message, std::size_t piece = 1 << 16) {
  // Declared before the reader because the callback writes into it by reference. The callback
  // copies each line, as it gets only a view.
  Read read;
  PreparedMessageReader reader([&](std::string_view line) { read.lines.emplace_back(line); });
  // substr cuts the last piece at the end of the message, and an empty message makes no call to
  // Read at all.
  for (std::size_t at = 0; at < message.size(); at += piece) reader.Read(message.substr(at, piece));
  // Ends the input, so that a last line without a line end is still passed on.
  reader.Finish();
  read.problem = reader.Problem();
  read.eight_bit = reader.HasEightBitBytes();
  read.smtputf8 = reader.AddressesNeedSmtpUtf8();
  read.sender = reader.Sender();
  read.recipients = reader.Recipients();
  read.size = reader.Size();
  return read;
}

using Lines = std::vector<std::string>;

// CR LF, a lone LF and a lone CR each end one line, even mixed. In "A: 1\n\r\n\rx" the LF ends the
// field, the CR LF gives one empty line and the CR another. A single CR is thus one empty line,
// while an empty message has none.
TEST(PreparedMessageTest, LineEndsBecomeCrLf) {
  const struct {
    std::string message;
    Lines lines;
  } cases[] = {
      {"A: 1\r\n\r\nx\r\n", {"A: 1", "", "x"}},
      {"A: 1\n\nx\n", {"A: 1", "", "x"}},
      {"A: 1\r\rx\r", {"A: 1", "", "x"}},
      {"A: 1\n\r\n\rx\r\n\ny", {"A: 1", "", "", "x", "", "y"}},
      {"A: 1\r\n\r\nlast line without an end", {"A: 1", "", "last line without an end"}},
      {"", {}},
      {"\r", {""}},
  };
  for (const auto& c : cases) {
    // Pieces of one byte part each CR from its LF, so the reader must remember a CR from one call
    // to the next or it would count two line ends. 1000 takes each message in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
      const Read read = ReadMessage(c.message, piece);
      EXPECT_EQ(read.lines, c.lines) << c.message << " in pieces of " << piece;
      std::uint64_t size = 0;
      // The 2 is for the CR LF each line is sent with, whatever it ended with before: the 8 bytes
      // of "A: 1\n\nx\n" count as 6 + 2 + 3 = 11.
      for (const std::string& line : read.lines) size += line.size() + 2;
      EXPECT_EQ(read.size, size) << c.message;
    }
  }
}

TEST(PreparedMessageTest, BccFieldsLeaveTheHeaderButNotTheEnvelope) {
  // A Bcc field goes together with its continuation lines; left behind, the second line would be
  // joined to From and show hidden2. The name matches in any case and with a blank before the
  // colon. X-Bcc is another field: it stays, and its address is no recipient. After the empty line
  // nothing is a field any more.
  const std::string message =
      "From: Jane <jane@example.com>\r\n"
      "BCC: hidden1@example.com,\r\n"
      "  hidden2@example.com\r\n"
      "To: a@example.com\r\n"
      "\t(folded) , b@example.com\r\n"
      "bcc : hidden3@example.com\n"
      "X-Bcc: stays@example.com\r\n"
      "Bcc:\r\n"
      "Subject: Bcc: is in the subject\r\n"
      "\r\n"
      "Bcc: in the body stays\r\n";
  const Read read = ReadMessage(message);
  EXPECT_EQ(read.lines, (Lines{"From: Jane <jane@example.com>", "To: a@example.com", "\t(folded) , b@example.com",
                               "X-Bcc: stays@example.com", "Subject: Bcc: is in the subject", "",
                               "Bcc: in the body stays"}));
  // Recipients come in the order of the message, whichever field names them.
  EXPECT_EQ(read.recipients, (Lines{"hidden1@example.com", "hidden2@example.com", "a@example.com", "b@example.com",
                                    "hidden3@example.com"}));
  EXPECT_EQ(read.sender, "jane@example.com");
  // The size is of the lines sent.
  std::uint64_t size = 0;
  for (const std::string& line : read.lines) size += line.size() + 2;
  EXPECT_EQ(read.size, size);
}

TEST(PreparedMessageTest, Envelope) {
  const Read read = ReadMessage(
      "From: \"Doe, Jane\" <jane@example.com>, other@example.com\r\n"
      "Sender: Assistant (im Auftrag) <assistant@example.com>\r\n"
      "To: Team: a@example.com, \"B, Bob\" <b@example.com>;, c@example.com (Carl)\r\n"
      "Cc: undisclosed-recipients:;\r\n"
      "Cc: <@relay.example:d@example.com>, A@EXAMPLE.COM, a@example.com\r\n"
      "\r\n");
  EXPECT_EQ(read.sender, "assistant@example.com");
  EXPECT_EQ(read.recipients,
            (Lines{"a@example.com", "b@example.com", "c@example.com", "d@example.com", "A@EXAMPLE.COM"}));
  EXPECT_FALSE(read.smtputf8);
  EXPECT_FALSE(read.eight_bit);
  // No Sender: From's first address; none at all: empty.
  EXPECT_EQ(ReadMessage("From: x@example.com, y@example.com\r\n\r\n").sender, "x@example.com");
  EXPECT_EQ(ReadMessage("Subject: s\r\n\r\nFrom: body@example.com\r\n").sender, "");
}

// Commas, colons and angle brackets separate only outside quotes, comments and square brackets, so
// the colons of the IPv6 literal start no group. Comments nest, and a backslash in one keeps the
// next parenthesis from closing it. Blanks around "@" and dots are dropped, while a quoted local
// part keeps its blank and its quotes.
TEST(PreparedMessageTest, AddressesOfFields) {
  const struct {
    std::string value;
    Lines addresses;
  } cases[] = {
      {"jane@example.com", {"jane@example.com"}},
      {" Jane Doe <jane@example.com> ", {"jane@example.com"}},
      {"\"Doe, Jane <x@y>\" <jane@example.com>", {"jane@example.com"}},
      {"\"a b\"@example.com", {"\"a b\"@example.com"}},
      {"jane@example.com (Jane \\) (nested, <x@y>) )", {"jane@example.com"}},
      // A quote inside a comment is no quote.
      {"(\"x) jane@example.com", {"jane@example.com"}},
      {"jane @ example . com", {"jane@example.com"}},
      {"root@[IPv6:2001:db8::1], x@y", {"root@[IPv6:2001:db8::1]", "x@y"}},
      {"A: a@x;, B: ;, C: c@x, d@x;", {"a@x", "c@x", "d@x"}},
      {"<@a.example,@b.example:jane@example.com>", {"jane@example.com"}},
      {",, ,", {}},
      {"", {}},
      {"<unclosed@example.com", {"unclosed@example.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressesOfField(c.value), c.addresses) << c.value;
}

// The two flags are independent: eight_bit looks at the lines sent, header and body alike,
// smtputf8 only at the addresses collected for the envelope.
TEST(PreparedMessageTest, EightBitAndInternationalAddresses) {
  EXPECT_TRUE(ReadMessage(Utf8(u8"Subject: x\r\n\r\nGrüße\r\n")).eight_bit);
  const Read international = ReadMessage(Utf8(u8"From: Jürgen <j@example.com>\r\nTo: jürgen@bücher.example\r\n\r\n"));
  EXPECT_TRUE(international.smtputf8);
  EXPECT_TRUE(international.eight_bit);
  // A name beyond ASCII is no address beyond ASCII.
  const Read name_only = ReadMessage(Utf8(u8"From: Jürgen <j@example.com>\r\nTo: a@example.com\r\n\r\n"));
  EXPECT_FALSE(name_only.smtputf8);
  EXPECT_TRUE(name_only.eight_bit);
  // Nor a Bcc that is not sent; its address still counts.
  const Read bcc = ReadMessage(Utf8(u8"Bcc: jürgen@example.com\r\n\r\nx\r\n"));
  EXPECT_FALSE(bcc.eight_bit);
  EXPECT_TRUE(bcc.smtputf8);
}

TEST(PreparedMessageTest, LongLines) {
  // The limit is for the text of a line without its line end, so exactly kMaxLineOctets still pass
  // with each kind of end, and one octet more fails.
  const std::string longest(kMaxLineOctets, 'x');
  for (const char* line_end : {"\r\n", "\n", "\r"}) {
    // Pieces of 7 bytes spread the line over many calls, so its length has to be added up across
    // them.
    const Read fits = ReadMessage("A: 1\r\n\r\n" + longest + line_end + "y\r\n", 7);
    EXPECT_EQ(fits.problem, PreparedMessageProblem::kNone);
    EXPECT_EQ(fits.lines, (Lines{"A: 1", "", longest, "y"}));
    const Read too_long = ReadMessage("A: 1\r\n\r\n" + longest + "x" + line_end + "y\r\n", 7);
    EXPECT_EQ(too_long.problem, PreparedMessageProblem::kLineTooLong);
    EXPECT_EQ(too_long.lines, (Lines{"A: 1", ""}));  // nothing from the long line on
  }
  // The limit holds in the header too, where "Subject: " adds 9 octets to a value that alone would
  // fit, and for a last line that has no line end.
  EXPECT_EQ(ReadMessage("Subject: " + longest + "\r\n\r\n").problem, PreparedMessageProblem::kLineTooLong);
  EXPECT_EQ(ReadMessage("x\r\n\r\n" + longest + "x").problem, PreparedMessageProblem::kLineTooLong);
}

TEST(PreparedMessageTest, AnAddressFieldHasALimit) {
  std::string message = "To: a@example.com";
  // Each fold adds 4 + 900 + 12 = 916 bytes on a line of its own, so the field grows past its
  // limit while no single line is too long. Ten folds beyond the limit leave a wide margin.
  const std::string fold = ",\r\n " + std::string(900, 'b') + "@example.com";
  while (message.size() < kMaxAddressFieldBytes + 10 * fold.size()) message += fold;
  const Read read = ReadMessage(message + "\r\n\r\nbody\r\n");
  EXPECT_EQ(read.problem, PreparedMessageProblem::kAddressFieldTooLong);
  // A long field of other text is only lines.
  std::string other = "X-Long: a";
  while (other.size() < kMaxAddressFieldBytes + 10 * fold.size()) other += fold;
  // The same folds at the same length under a name that holds no addresses pass, so the limit is
  // on address fields and not on header fields as such.
  EXPECT_EQ(ReadMessage(other + "\r\n\r\nbody\r\n").problem, PreparedMessageProblem::kNone);
}

}  // namespace
}  // namespace tessiva::smtp
