// Messages composed from the encoders, read back by a real mail reader:
// Python's email package with its default policy (read_headers.py).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "header_decoder.h"
#include "smtp/base64_line.h"
#include "smtp/header_field.h"
#include "smtp/mime_boundary.h"
#include "smtp/mime_parameters.h"
#include "smtp/quoted_printable.h"
#include "smtp/transfer_encoding.h"
#include "support/mail_reader.h"

namespace tessiva::smtp {
namespace {

using decoding::Latin1ToUtf8;
using decoding::Utf8;
using Lines = std::vector<std::string>;

using ReadMessage = test::MailReaderView;

ReadMessage ReadBack(const std::string& raw) { return test::ReadAsMailReader(raw); }

// Adds the CR LF that the encoders leave out, so an empty string in the list becomes the empty
// line that ends a header.
void Append(std::string& message, const Lines& lines) {
  for (const std::string& line : lines) message += line + "\r\n";
}

// The name is in the composition's charset; the data is raw bytes, which may include NULs.
struct Attachment {
  std::string name;
  std::string data;
};

// What one message is made of. All its text is bytes in the charset named here, so strings of
// different encodings must not be mixed in one composition.
struct Composition {
  const char* charset;
  std::string subject;
  std::vector<Mailbox> to;
  std::string from;  // as a user writes it
  std::vector<std::string> text;
  std::vector<Attachment> attachments;
};

// A whole message, the way the client lays it out, text in quoted-printable.
std::string Compose(const Composition& c, std::string& boundary) {
  std::string message;
  Append(message, EncodeHeaderField("From", c.from, c.charset));
  Append(message, EncodeAddressListField("To", c.to, c.charset));
  Append(message, EncodeHeaderField("Subject", c.subject, c.charset));
  Append(message, {"Mime-Version: 1.0"});
  // A fixed sequence (11, 48, 85 and so on) instead of random bytes, so that the message is the
  // same on each run.
  const RandomSource random = [](unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  };
  // The first argument is the boundary wanted; if the text contains it, another is made with the
  // random source. The result goes back through the reference, because the caller compares it with
  // what the reader found.
  boundary = BoundaryNotInText("Multipart Boundary 0303001405", c.text, TransferEncoding::kQuotedPrintable, random);
  Append(message, EncodeParameterField("Content-Type", "multipart/mixed", {{"boundary", boundary}}, c.charset,
                                       ParameterLayout::kLineEach));
  // The first empty string ends the message's header. The sentence after it stands before the
  // first boundary, where a reader of multipart messages ignores it.
  Append(message, {"", "This is a multipart MIME message.", "", "--" + boundary});
  Append(message, EncodeParameterField("Content-Type", "text/plain", {{"charset", c.charset}}, c.charset,
                                       ParameterLayout::kSameLine));
  Append(message, {"Content-Transfer-Encoding: quoted-printable", ""});
  // Each text line is encoded alone, so the line ends between them are real CR LFs and not
  // escapes.
  for (const std::string& line : c.text) Append(message, EncodeQuotedPrintable(line));
  for (const Attachment& a : c.attachments) {
    // The CR LF before a boundary belongs to the boundary. The empty line supplies it, so the text
    // part keeps the line end of its own last line, which the comparison in CheckReadBack counts
    // on.
    Append(message, {"", "--" + boundary});
    Append(message, AttachmentContentTypeField("application/octet-stream", a.name, c.charset));
    Append(message, {"Content-Transfer-Encoding: base64"});
    Append(message, AttachmentDispositionField(a.name, c.charset));
    Append(message, {""});
    char line[kBase64LineChars];
    // An attachment without data never enters the loop and has an empty body.
    for (std::size_t at = 0; at < a.data.size(); at += kBase64LineBytes) {
      const std::size_t count = std::min(kBase64LineBytes, a.data.size() - at);
      // The encoder fills the buffer and returns the number of characters. Both happen before the
      // string is built from them, as arguments are evaluated before the constructor runs.
      Append(message, {std::string(line, EncodeBase64Line(a.data.data() + at, count, line))});
    }
  }
  Append(message, {"", "--" + boundary + "--"});
  return message;
}

class ReaderCompatibilityTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running, so no test here calls the reader on
  // Windows.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the reader runs on the Linux side";
#endif
  }
};

// Composes the message, has it read back and compares each part with what went in. The second
// argument must name the composition's charset: "utf-8" leaves the expected texts as they are, and
// anything else has them converted from Latin-1, since the reader answers in UTF-8.
void CheckReadBack(const Composition& c, const std::string& as_utf8_charset) {
  const auto shown = [&](const std::string& text) { return as_utf8_charset == "utf-8" ? text : Latin1ToUtf8(text); };
  std::string boundary;
  const std::string raw = Compose(c, boundary);
  // Every line of the message within 78, the text's own as well.
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t end = raw.find("\r\n", at);
    // Without this assertion a missing line end would never end the loop: npos + 2 wraps around to
    // 1, and the search would begin again near the start.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, kFoldedLineLength) << raw.substr(at, 100);
    at = end + 2;
  }
  const ReadMessage read = ReadBack(raw);
  EXPECT_EQ(read.headers.at("0 Subject"), shown(c.subject));
  // The extra address is From's. It stands first because Compose writes From before To, hence the
  // i + 1 below.
  ASSERT_EQ(read.addresses.size(), c.to.size() + 1);
  for (std::size_t i = 0; i < c.to.size(); ++i) {
    EXPECT_EQ(read.addresses[i + 1],
              (std::vector<std::string>{"0", "To", shown(c.to[i].display_name), c.to[i].address}));
  }
  // Keys begin with the number of the part: 0 is the message itself, 1 the text, and attachments
  // follow from 2.
  EXPECT_EQ(read.parameters.at("0 Content-Type boundary"), boundary);
  // The reader's decoding gives each line its line end, the last too.
  std::string text;
  for (const std::string& line : c.text) text += line + "\r\n";
  // Compared as a condition and not with EXPECT_EQ, so that a failure prints two sizes instead of
  // thousands of characters.
  EXPECT_TRUE(read.bodies.at(1) == text) << read.bodies.at(1).size() << " bytes, not " << text.size();
  for (std::size_t i = 0; i < c.attachments.size(); ++i) {
    const int part = static_cast<int>(i) + 2;
    // The name is sent twice, as filename in Content-Disposition and as name in Content-Type, and
    // both must read back the same.
    EXPECT_EQ(read.filenames.at(part), shown(c.attachments[i].name));
    EXPECT_EQ(read.parameters.at(std::to_string(part) + " Content-Disposition filename"), shown(c.attachments[i].name));
    EXPECT_EQ(read.parameters.at(std::to_string(part) + " Content-Type name"), shown(c.attachments[i].name));
    EXPECT_EQ(read.bodies.at(part), c.attachments[i].data);
  }
  for (const std::string& defect : read.defects) {
    // Encoded words in the quoted name= are what older readers need; the
    // reader decodes them and notes that RFC 2047 does not provide for them.
    if (defect.find("Content-Type: InvalidHeaderDefect: encoded word inside quoted string") != std::string::npos ||
        defect.find("Content-Type: InvalidHeaderDefect: missing trailing whitespace after encoded-word") !=
            std::string::npos) {
      continue;
    }
    // Any other defect fails the test, but the loop goes on, so that all of them are listed.
    ADD_FAILURE() << "defect: " << defect;
  }
}

TEST_F(ReaderCompatibilityTest, GermanAndMoreInUtf8) {
  Composition c;
  c.charset = "utf-8";
  std::string subject;
  while (subject.size() < 2000) subject += Utf8(u8"Prüfbericht März – Grüße aus Köln für 1.234,56 € ");
  // At 2000 bytes or more the subject takes many encoded words, and each break between them must
  // leave the multi-byte characters whole.
  c.subject = subject;
  c.from = Utf8(u8"Müller, Jürgen <j@example.com>");
  // The names cover what needs care in a display name: a comma, quotes, a backslash and angle
  // brackets in ASCII, characters of three and four bytes, and no name at all.
  c.to = {{Utf8(u8"Jürgen Müller"), "j@example.com"},
          {"Doe, John \"JJ\" \\ <x>", "jd@example.com"},
          {Utf8(u8"山田太郎"), "yamada@example.jp"},
          {Utf8(u8"Grüße 😀"), "emoji@example.com"},
          {"", "bare@example.com"}};
  // 200 more recipients make To a field of many lines, with each name encoded.
  for (int i = 1; i <= 200; ++i) {
    c.to.push_back({Utf8(u8"Empfänger ") + std::to_string(i), std::string("e").append(std::to_string(i)) + "@example.com"});
  }
  // The fifth line is the wanted boundary with its two hyphens, so Compose must end up with a
  // different one. The others try a leading dot, blanks at the end, text that looks like an
  // escape, an empty line and one far over the line length.
  c.text = {Utf8(u8"Grüße aus Köln,"), ".a line that begins with a dot", "trailing blanks   ", "a=b and =3D",
            "--Multipart Boundary 0303001405", std::string(5000, 'x') + Utf8(u8"ä"), "", Utf8(u8"Jürgen")};
  std::string binary;
  // 7 has no factor in common with 256, so the 1000 bytes go through all values, NUL, CR and LF
  // included.
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>(i * 7);
  // One name is too long for a single line, two hold quotes or backslashes, and the last
  // attachment is empty.
  c.attachments = {{Utf8(u8"Übersicht.pdf"), binary},
                   {Utf8(u8"Prüfbericht März ") + std::string(130, 'x') + ".pdf", "kurz"},
                   {"say \"hi\" \\ there.txt", "x"},
                   {Utf8(u8"Jürgens \"Entwurf\" 会議 😀.doc"), ""}};
  CheckReadBack(c, "utf-8");
}

TEST_F(ReaderCompatibilityTest, Latin1AsTheWindowsBuildSendsIt) {
  Composition c;
  c.charset = "iso-8859-1";
  // The literals are split after some escapes because a hex escape takes in all hex digits that
  // follow: "\xFCf" would be read as one character.
  c.subject = "Betreff: Pr\xFC" "fbericht M\xE4rz, Gr\xFC\xDF" "e \xBD";
  while (c.subject.size() < 300) c.subject += " Pr\xFC" "fbericht M\xE4rz";
  c.from = "J\xFCrgen M\xFCller <j@example.com>";
  c.to = {{"J\xFCrgen M\xFCller", "j@example.com"}, {"Doe, John", "jd@example.com"}};
  c.text = {"Gr\xFC\xDF" "e aus K\xF6ln", std::string(1200, 'y')};
  // 140 characters that all need encoding, so the name has to be spread over several lines.
  c.attachments = {{"\xDC" "bersicht.pdf", "data"}, {std::string(140, '\xE4') + ".txt", "more"}};
  CheckReadBack(c, "iso-8859-1");
}

// What a user writes that looks like an encoded word is what the reader
// shows, in a name as in a subject: "Boss" would be another sender's name.
TEST_F(ReaderCompatibilityTest, NamesWrittenAsEncodedWordsReadAsWritten) {
  struct Case {
    const char* charset;
    std::string written;  // a From value, as a user writes it
    std::string shown;    // the display name the reader shows, in UTF-8
  };
  // In the row with a backslash the reader must show the name without it: inside quotes it only
  // protects the next character, and the name is what remains. Plain "Boss" is the counterpart, to
  // show that ordinary names come through unchanged.
  const Case cases[] = {
      {"utf-8", "=?utf-8?B?Qm9zcw==?= <boss@example.com>", "=?utf-8?B?Qm9zcw==?="},
      {"iso-8859-1", "=?iso-8859-1?Q?Chef?= <boss@example.com>", "=?iso-8859-1?Q?Chef?="},
      {"utf-8", "Der =?utf-8?Q?Chef?= persoenlich <boss@example.com>", "Der =?utf-8?Q?Chef?= persoenlich"},
      // Quotes do not protect it: the reader decodes inside them too.
      {"utf-8", "\"=?utf-8?B?Qm9zcw==?=\" <boss@example.com>", "=?utf-8?B?Qm9zcw==?="},
      {"utf-8", "\"=\\?utf-8?B?Qm9zcw==?=\" <boss@example.com>", "=?utf-8?B?Qm9zcw==?="},
      {"utf-8", Utf8(u8"Jürgen =?utf-8?B?Qm9zcw==?= <boss@example.com>"), Utf8(u8"Jürgen =?utf-8?B?Qm9zcw==?=")},
      {"iso-8859-1", "J\xFCrgen =?utf-8?B?Qm9zcw==?= <boss@example.com>", Utf8(u8"Jürgen =?utf-8?B?Qm9zcw==?=")},
      {"utf-8", "Boss <boss@example.com>", "Boss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.written);
    std::string message;
    Append(message, EncodeHeaderField("From", c.written, c.charset));
    // The subject holds the same look-alike without an address after it, so it takes the path of
    // ordinary text and not that of a display name.
    Append(message, EncodeHeaderField("Subject", "=?utf-8?B?Qm9zcw==?=", c.charset));
    Append(message, {"", "x"});
    const ReadMessage read = ReadBack(message);
    ASSERT_EQ(read.addresses.size(), 1u) << message;
    EXPECT_EQ(read.addresses[0], (std::vector<std::string>{"0", "From", c.shown, "boss@example.com"})) << message;
    EXPECT_EQ(read.headers.at("0 Subject"), "=?utf-8?B?Qm9zcw==?=") << message;
    // front() is evaluated only when the check fails, and then there is at least one defect.
    EXPECT_TRUE(read.defects.empty()) << read.defects.front() << "\n" << message;
  }
}

}  // namespace
}  // namespace tessiva::smtp
