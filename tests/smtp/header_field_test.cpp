/*
 * Checks how header fields are encoded and folded, mostly by a round trip: a value goes through an
 * encoder, FieldValue unfolds the lines, and DecodeText or DecodeAddressList must give back what
 * went in. ExpectWellFolded adds the line length and the wholeness of UTF-8 characters, which a
 * round trip alone would not show. Where the exact form matters, the expected lines are written
 * out. Other tests cover the input that is refused, and one feeds in random values from a fixed
 * seed.
 */
#include "smtp/header_field.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "header_decoder.h"
#include "smtp/encoded_word.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

using decoding::DecodeAddressList;
using decoding::DecodedMailbox;
using decoding::DecodeText;
using decoding::FieldValue;
using decoding::Utf8;
using Lines = std::vector<std::string>;

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// The lead byte gives the length of a character. Zero marks bytes that cannot start one:
// continuation bytes and 0xC0 and 0xC1. This is enough to find a divided character: a lone 0xC3
// asks for two bytes, has one, and fails.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Every line within 78, and in utf-8 no character divided between words.
void ExpectWellFolded(const Lines& lines, std::string_view charset, bool valid_text) {
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kFoldedLineLength) << line;
    // The character check is left out for other charsets, and for source text that was broken to
    // begin with, since its words cannot hold whole characters.
    if (!valid_text || !IsUtf8Charset(charset)) continue;
    std::size_t at = 0;
    while ((at = line.find("=?", at)) != std::string::npos) {
      // The end mark is looked for only after the '?' that follows the encoding letter. Q data may
      // begin with '=', and in "=?utf-8?Q?=C3" a plain search for "?=" would stop right behind the
      // Q.
      const std::size_t end = line.find("?=", line.find('?', line.find('?', at + 2) + 1) + 1);
      // A "=?" that does not open a whole word fails here, so source text containing one has to
      // come out encoded. A failed ASSERT leaves only this helper, and the calling test goes on.
      ASSERT_NE(end, std::string::npos) << line;
      const auto word = decoding::DecodeEncodedWord(line.substr(at, end + 2 - at));
      ASSERT_TRUE(word.has_value()) << line;
      EXPECT_TRUE(IsValidUtf8(word->bytes)) << "a character divided: " << line;
      at = end + 2;
    }
  }
}

TEST(HeaderFieldTest, PlainAsciiStaysAsItIs) {
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"Subject", "Hi there!"},
      {"Subject", ""},
      {"Subject", "  two  blanks and trailing  "},
      {"Subject", "tab\tinside"},
      {"Subject", "Re: [list] (comment) \"quotes\" back\\slash"},
      {"From", "a@example.com"},
      {"To", "a@example.com, b@example.com"},
      {"To", "a@example.com,b@example.com"},
      {"Reply-To", " r@example.com "},
      {"From", "John Smith <j@example.com>"},
      {"From", "\"Doe, John\" <jd@example.com>"},
      {"From", "Jo \"JJ\" Smith <j@example.com>"},
      {"From", "J. R. R. Tolkien <t@example.com>"},
      {"From", "John (the boss) <j@example.com>"},
      {"To", "<a@example.com>"},
      {"Cc", "Name<a@example.com>"},
      {"Return-Path", "<bounce@example.com>"},
  };
  for (const Case& c : cases) {
    // The empty charset belongs to the test: a value that needs no encoded word needs no charset
    // either. The result must be one line with the value unchanged, including double blanks,
    // blanks at either end and names that are already quoted.
    for (const char* charset : {"utf-8", "iso-8859-1", ""}) {
      EXPECT_EQ(EncodeHeaderField(c.name, c.value, charset), Lines{std::string(c.name) + ": " + c.value})
          << c.name << ": " << c.value << " in " << charset;
    }
  }
}

TEST(HeaderFieldTest, LongAsciiTextFoldsAtItsBlanks) {
  std::string value;
  for (int i = 1; i <= 60; ++i) value.append(i > 1 ? " Wort" : "Wort").append(std::to_string(i));
  value += "  zwei  Blanks";
  const Lines lines = EncodeUnstructuredField("Subject", value, "utf-8");
  // The field has 433 characters, which at 78 a line need at least six lines. The loop at the end
  // thus has several folds to look at.
  ASSERT_GT(lines.size(), 5u);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(joined, "Subject: " + value);  // nothing but the line breaks added
  EXPECT_EQ(FieldValue(lines, "Subject"), value);
  ExpectWellFolded(lines, "utf-8", true);
  // Folded as late as it can: the next word would not have fitted.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // A continuation line begins with the blank it was folded at, so the search starts at 1 to
    // skip it. The word is measured together with that blank, as it would have stood on the line
    // before.
    const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' ', 1));
    EXPECT_GT(lines[i].size() + next_word.size(), kFoldedLineLength) << lines[i];
  }
}

TEST(HeaderFieldTest, SimpleEncodedSubjects) {
  EXPECT_EQ(EncodeUnstructuredField("Subject", Utf8(u8"Prüfbericht März"), "utf-8"),
            Lines{"Subject: =?utf-8?B?UHLDvGZiZXJpY2h0IE3DpHJ6?="});  // B is the shorter
  // Only the words that need it are encoded, each in its own shorter form, while "2024:" and "aus"
  // stay plain. The first line ends at 70 characters, and the next word with its blank takes 21
  // more, which would make 91. In the subject above, two neighbouring words of this kind share one
  // encoded word that includes the blank between them.
  EXPECT_EQ(EncodeUnstructuredField("Subject", Utf8(u8"Übersicht 2024: Grüße aus Köln"), "utf-8"),
            (Lines{"Subject: =?utf-8?Q?=C3=9Cbersicht?= 2024: =?utf-8?B?R3LDvMOfZQ==?= aus",
                   " =?utf-8?B?S8O2bG4=?="}));
  // The literal is split because a hex escape takes in every hex digit that follows, and the 'f'
  // of "fung" is one. Q wins with 9 characters against 12 for B.
  EXPECT_EQ(EncodeUnstructuredField("Subject", "Pr\xFC" "fung", "iso-8859-1"),
            Lines{"Subject: =?iso-8859-1?Q?Pr=FCfung?="});
}

TEST(HeaderFieldTest, UnstructuredTextDecodesToTheOriginal) {
  std::string every_byte;
  // Starts at 1, so NUL is not among these bytes; RandomValues includes it.
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  const std::string german = Utf8(u8"Prüfbericht März für Jürgen Müller, Übersicht über Äpfel & Öl – ");
  struct Case {
    const char* label;
    std::string text;
    const char* charset;
    // Passed on to ExpectWellFolded. It is false where the text is not UTF-8 to begin with, and it
    // has no effect for the Latin-1 cases.
    bool valid_utf8;
  } cases[] = {
      {"German", Utf8(u8"Betreff: Prüfbericht März, Grüße aus Göttingen"), "utf-8", true},
      {"euro", Utf8(u8"Rechnung über 1.234,56 € (netto 1.000 €)"), "utf-8", true},
      {"CJK", Utf8(u8"会議の議事録 2024年3月 第一四半期の報告書"), "utf-8", true},
      {"four-byte emoji", Utf8(u8"Grüße 😀 und 🎉🎉🎉 zum Fest"), "utf-8", true},
      {"300 characters", Repeat(Utf8(u8"Prüfbericht März "), 18), "utf-8", true},
      {"2,000 characters", Repeat(german, 32), "utf-8", true},
      {"one long encoded word", Repeat(Utf8(u8"ä"), 500), "utf-8", true},
      {"a plain word too long for a line", std::string(1500, 'a'), "utf-8", true},
      {"looks like an encoded word", "Re: =?utf-8?Q?Hallo?= and a=?b", "utf-8", true},
      {"controls and line breaks", "tab\there bell\a CR\r LF\n end", "utf-8", true},
      {"leading and trailing blanks", Utf8(u8"  Grüße  aus  Köln  "), "utf-8", true},
      {"invalid UTF-8", "\xC3 half \xFF\xFE bytes \xE2\x82 cut \xF0\x9F\x98 end \x80\x80", "utf-8", false},
      {"Latin-1 German", "Pr\xFC" "fbericht M\xE4rz f\xFCr J\xFCrgen", "iso-8859-1", true},
      {"code page 1252 euro", "Rechnung \x80 100", "iso-8859-1", true},
      {"every byte in Latin-1", every_byte, "iso-8859-1", true},
      {"every byte in UTF-8", every_byte, "utf-8", false},
      {"2,000 Latin-1 characters", Repeat("Gr\xFC\xDF" "e aus K\xF6ln ", 143), "iso-8859-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The 1,500 plain letters are encoded although they are ASCII, because a word without blanks
    // offers no other place to fold within the limit.
    const Lines lines = EncodeUnstructuredField("Subject", c.text, c.charset);
    // Bytes are compared, not characters. The charset is only a label here, so byte 0x80 under
    // "iso-8859-1" has to come back as 0x80.
    EXPECT_EQ(DecodeText(FieldValue(lines, "Subject"), c.charset), c.text);
    ExpectWellFolded(lines, c.charset, c.valid_utf8);
  }
}

TEST(HeaderFieldTest, ShorterOfQAndB) {
  // Collects the encoding letter of each encoded word, which stands 7 characters after the start
  // of "?utf-8?". A result of one letter therefore also says that the text became a single word.
  const auto encodings = [](const Lines& lines) {
    std::string found;
    for (const std::string& line : lines) {
      for (std::size_t at = line.find("?utf-8?"); at != std::string::npos; at = line.find("?utf-8?", at + 1)) {
        found += line[at + 7];
      }
    }
    return found;
  };
  // Not inside the macro, which would turn the literal into the Windows
  // build's code page as a text of its own.
  const std::string cjk = Utf8(u8"会議の議事録");
  // Six characters of three bytes are 18 bytes: 24 characters in B, but 54 in Q, where each byte
  // takes three.
  EXPECT_EQ(encodings(EncodeUnstructuredField("Subject", cjk, "utf-8")), "B");
  EXPECT_EQ(encodings(EncodeUnstructuredField("Subject", Utf8(u8"Grüße"), "utf-8")), "B");  // 12 against 15
  EXPECT_EQ(encodings(EncodeUnstructuredField("Subject", Utf8(u8"Übersicht"), "utf-8")), "Q");  // 14 against 16
}

TEST(HeaderFieldTest, AddressListsDecodeToTheirMailboxes) {
  struct Case {
    std::string value;
    std::vector<DecodedMailbox> mailboxes;
  } cases[] = {
      {Utf8(u8"Jürgen Müller <j@example.com>"), {{Utf8(u8"Jürgen Müller"), "j@example.com"}}},
      {Utf8(u8"Müller, Jürgen <j@example.com>"), {{Utf8(u8"Müller, Jürgen"), "j@example.com"}}},
      {Utf8(u8"\"Müller, Jürgen\" <j@example.com>"), {{Utf8(u8"Müller, Jürgen"), "j@example.com"}}},
      {Utf8(u8"\"Jürgen \\\"JJ\\\" M\\\\üller\" <j@example.com>"),
       {{Utf8(u8"Jürgen \"JJ\" M\\üller"), "j@example.com"}}},
      {Utf8(u8"Jürgen \"JJ\" Müller <j@example.com>"), {{Utf8(u8"Jürgen \"JJ\" Müller"), "j@example.com"}}},
      {Utf8(u8"Jürgen Müller GmbH <j@example.com>"), {{Utf8(u8"Jürgen Müller GmbH"), "j@example.com"}}},
      {"Doe, John <jd@example.com>", {{"Doe, John", "jd@example.com"}}},
      {"a<b <x@example.com>", {{"a<b", "x@example.com"}}},
      {"Back\\slash <b@example.com>", {{"Back\\slash", "b@example.com"}}},
      {Utf8(u8"山田太郎 <yamada@example.jp>"), {{Utf8(u8"山田太郎"), "yamada@example.jp"}}},
      {Utf8(u8"Grüße 😀 <e@example.com>"), {{Utf8(u8"Grüße 😀"), "e@example.com"}}},
      {Utf8(u8"Rechnungsstelle € <r@example.com>"), {{Utf8(u8"Rechnungsstelle €"), "r@example.com"}}},
      {Utf8(u8"Jürgen Müller <j@example.com>, \"Doe, John\" <jd@example.com>, c@example.com"),
       {{Utf8(u8"Jürgen Müller"), "j@example.com"}, {"Doe, John", "jd@example.com"}, {"", "c@example.com"}}},
      {Utf8(u8"root, Jürgen <j@example.com>"), {{Utf8(u8"root, Jürgen"), "j@example.com"}}},
      {"root, admin", {{"", "root"}, {"", "admin"}}},
      // Names written like encoded words read as written, not as "Boss".
      {"=?utf-8?B?Qm9zcw==?= <x@example.com>", {{"=?utf-8?B?Qm9zcw==?=", "x@example.com"}}},
      {"Der =?utf-8?Q?Chef?= <x@example.com>", {{"Der =?utf-8?Q?Chef?=", "x@example.com"}}},
      {"\"=?utf-8?B?Qm9zcw==?=\" <x@example.com>", {{"=?utf-8?B?Qm9zcw==?=", "x@example.com"}}},
      {"a=?b <x@example.com>", {{"a=?b", "x@example.com"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Lines lines = EncodeAddressListField("To", c.value, "utf-8");
    const std::string value = FieldValue(lines, "To");
    EXPECT_EQ(DecodeAddressList(value, "utf-8"), c.mailboxes) << value;
    ExpectWellFolded(lines, "utf-8", true);
    for (const DecodedMailbox& mailbox : c.mailboxes) EXPECT_NE(value.find(mailbox.address), std::string::npos);
  }
}

TEST(HeaderFieldTest, AsciiNamesAreQuotedWhereNeeded) {
  // A comma, an angle bracket, a backslash or a quote without its partner makes a plain name need
  // quoting, and backslashes and quotes inside are then escaped. Names that are correct as written
  // are left alone, as PlainAsciiStaysAsItIs shows. The last case needs no quotes, since the
  // encoded word hides the blank in the name.
  EXPECT_EQ(EncodeAddressListField("To", "Doe, John <jd@example.com>", "utf-8"),
            Lines{"To: \"Doe, John\" <jd@example.com>"});
  EXPECT_EQ(EncodeAddressListField("To", "a<b <x@example.com>", "utf-8"), Lines{"To: \"a<b\" <x@example.com>"});
  EXPECT_EQ(EncodeAddressListField("To", "Back\\slash <b@example.com>", "utf-8"),
            Lines{"To: \"Back\\\\slash\" <b@example.com>"});
  EXPECT_EQ(EncodeAddressListField("To", "Jo \"JJ <j@example.com>", "utf-8"),
            Lines{"To: \"Jo \\\"JJ\" <j@example.com>"});
  EXPECT_EQ(EncodeAddressListField("From", Utf8(u8"Jürgen Müller <j@example.com>"), "utf-8"),
            Lines{"From: =?utf-8?B?SsO8cmdlbiBNw7xsbGVy?= <j@example.com>"});
}

TEST(HeaderFieldTest, MailboxesGivenApart) {
  // Here the name is a value of its own and is not parsed: quotes, backslashes and things that
  // look like encoded words are ordinary characters and have to come back one for one.
  const std::vector<Mailbox> mailboxes = {
      {"John Smith", "j@example.com"},
      {"Jo \"JJ\" Smith", "jj@example.com"},
      {"C:\\Users\\jo", "c@example.com"},
      {"Doe, John", "d@example.com"},
      {"a<b>c", "a@example.com"},
      {"Dr. Who", "who@example.com"},
      {"=?utf-8?Q?not_encoded?=", "q@example.com"},
      {"", "bare@example.com"},
      {Utf8(u8"Jürgen \"JJ\" Müller, Köln"), "j@example.com"},
      {Utf8(u8"Jürgen Müller-Lüdenscheidt von und zu Überlingen am Bodensee, Geschäftsführer"),
       "long@example.com"},
  };
  // The same bytes are sent under both labels. That works for the UTF-8 names too, because the
  // decoder checks the label and compares bytes without converting them.
  for (const char* charset : {"utf-8", "iso-8859-1"}) {
    const Lines lines = EncodeAddressListField("To", mailboxes, charset);
    std::vector<DecodedMailbox> expected;
    for (const Mailbox& m : mailboxes) expected.push_back({m.display_name, m.address});
    EXPECT_EQ(DecodeAddressList(FieldValue(lines, "To"), charset), expected);
    for (const std::string& line : lines) EXPECT_LE(line.size(), kFoldedLineLength) << line;
  }
  EXPECT_EQ(EncodeAddressListField("To", std::vector<Mailbox>{{"John Smith", "j@example.com"}, {"", "b@example.com"}},
                                   "utf-8"),
            Lines{"To: John Smith <j@example.com>, b@example.com"});
}

TEST(HeaderFieldTest, TwoHundredRecipientsFoldAfterTheirCommas) {
  for (const bool named : {false, true}) {
    std::string value;
    std::vector<DecodedMailbox> expected;
    for (int i = 1; i <= 200; ++i) {
      const std::string address = "empfaenger." + std::to_string(i) + "@example.com";
      const std::string name = named ? Utf8(u8"Empfänger Nr. ") + std::to_string(i) : "";
      if (!value.empty()) value += ", ";
      value += named ? name + " <" + address + ">" : address;
      expected.push_back({name, address});
    }
    const Lines lines = EncodeAddressListField("To", value, "utf-8");
    // Even the bare addresses make about 5,500 characters, more than 70 lines' worth, so the check
    // below sees many folds.
    ASSERT_GT(lines.size(), 20u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), kFoldedLineLength) << lines[i];
      // Each item whole on one line: every fold comes after a comma.
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].back(), ',') << lines[i];
      }
    }
    EXPECT_EQ(DecodeAddressList(FieldValue(lines, "To"), "utf-8"), expected);
    // Bare addresses pass through unchanged, so the lines joined must equal the input. With names
    // this cannot hold, since the 'ä' in each is encoded.
    if (!named) {
      std::string joined;
      for (const std::string& line : lines) joined += line;
      EXPECT_EQ(joined, "To: " + value);
    }
  }
}

TEST(HeaderFieldTest, AnItemLongerThanALineFoldsInside) {
  // This name has 196 bytes, far more than one encoded word of 75 characters can carry. It has to
  // be divided over several words and lines and still read back as one name.
  const std::string name = Repeat(Utf8(u8"Jürgen Müller "), 12) + "GmbH";
  const std::string value = "a@example.com, " + name + " <j@example.com>, Very Long Plain ASCII Name With Many "
                            "Words That Does Not Fit <p@example.com>";
  const Lines lines = EncodeAddressListField("Cc", value, "utf-8");
  ExpectWellFolded(lines, "utf-8", true);
  EXPECT_EQ(DecodeAddressList(FieldValue(lines, "Cc"), "utf-8"),
            (std::vector<DecodedMailbox>{{"", "a@example.com"},
                                         {name, "j@example.com"},
                                         {"Very Long Plain ASCII Name With Many Words That Does Not Fit",
                                          "p@example.com"}}));
}

TEST(HeaderFieldTest, NoLineBreakEverReachesALine) {
  // Where the field allows it the break is encoded ...
  for (const std::string& value : {std::string("Evil\r\nBcc: x@example.com"), std::string("a\rb\nc")}) {
    // Written out as it is, the first value would start a Bcc field of its own. FieldValue fails
    // on a CR or LF in a line, and the comparison shows that the break is kept as data and not
    // dropped.
    const Lines lines = EncodeUnstructuredField("Subject", value, "utf-8");
    EXPECT_EQ(DecodeText(FieldValue(lines, "Subject"), "utf-8"), value);
  }
  const Lines named = EncodeAddressListField("To", "Evil\r\nBcc: x <a@example.com>", "utf-8");
  EXPECT_EQ(DecodeAddressList(FieldValue(named, "To"), "utf-8"),
            (std::vector<DecodedMailbox>{{"Evil\r\nBcc: x", "a@example.com"}}));
  // ... and an address, which is never encoded, is refused.
  EXPECT_THROW(EncodeAddressListField("To", "a@example.com\r\nBcc: x@example.com", "utf-8"), SmtpException);
  // The break is refused inside angle brackets as well, and in the next check also in an address
  // given apart from its name, where no list is parsed.
  EXPECT_THROW(EncodeAddressListField("To", "Name <a@example.com\n>", "utf-8"), SmtpException);
  EXPECT_THROW(EncodeAddressListField("To", std::vector<Mailbox>{{"x", "a@example.com\r\n"}}, "utf-8"),
               SmtpException);
}

TEST(HeaderFieldTest, WhatNoFoldCanDivideIsRefused) {
  // An address has no place to fold and is never encoded.
  EXPECT_THROW(EncodeAddressListField("To", std::string(1200, 'a') + "@example.com", "utf-8"), SmtpException);
  // Text that needs encoded words needs a charset that can name them.
  EXPECT_THROW(EncodeUnstructuredField("Subject", Utf8(u8"Grüße"), ""), SmtpException);
  // '?' separates the parts of an encoded word, so a charset name containing one could not be read
  // back. Both checks depend on "Grüße" needing an encoded word; plain text passes with an empty
  // charset.
  EXPECT_THROW(EncodeUnstructuredField("Subject", Utf8(u8"Grüße"), "utf?8"), SmtpException);
}

// The program's own texts are UTF-8 on Linux and code page 1252 on
// Windows, sent as "utf-8" and "iso-8859-1".
TEST(HeaderFieldTest, TheBuildsOwnTexts) {
#ifdef _WIN32
  const char* const charset = "iso-8859-1";
  // Makes sure that the compiler writes narrow literals in code page 1252, where the euro sign is
  // the single byte 0x80. Otherwise the texts below would not be what the label assumes.
  EXPECT_EQ(std::string("\u20AC"), "\x80");
#else
  const char* const charset = "utf-8";
#endif
  // Deliberately without Utf8(), since the subject of this test is the bytes a narrow literal has
  // in this build.
  const std::string subject = "Betreff: Prüfbericht März, 1.234,56 €";
  EXPECT_EQ(DecodeText(FieldValue(EncodeUnstructuredField("Subject", subject, charset), "Subject"), charset), subject);
  const std::string name = "Jürgen Müller, Köln";
  EXPECT_EQ(DecodeAddressList(FieldValue(EncodeAddressListField("From", name + " <j@example.com>", charset), "From"),
                              charset),
            (std::vector<DecodedMailbox>{{name, "j@example.com"}}));
}

TEST(HeaderFieldTest, MailboxesAsWritten) {
  const std::string written = Utf8(u8"Müller, Jürgen <j@example.com>, b@example.com,, \"Doe, \\\"J\\\"\" <d@x.org>,<c@x>");
  // An empty item between two commas gives no mailbox. The quoted name loses its quotes and
  // escapes, and its comma does not divide it.
  EXPECT_EQ(ParseAddressList(written),
            (std::vector<Mailbox>{{Utf8(u8"Müller, Jürgen"), "j@example.com"},
                                  {"", "b@example.com"},
                                  {"Doe, \"J\"", "d@x.org"},
                                  {"", "c@x"}}));
}

// Values made of the characters that matter to the reading: whatever comes
// out is well formed, and text decodes to what went in.
TEST(HeaderFieldTest, RandomValues) {
  // Besides the delimiters there are halves of encoded words, bytes that are not valid UTF-8, and
  // a word longer than a line. The NUL is built with a count because a literal would give an empty
  // string.
  const std::vector<std::string> pieces = {"\"", "\\", "<", ">", ",", "(", ")", "@", " ", "  ", "\t", "=?", "?=", "a",
                                           "Wort", "x@example.com", "\r", "\n", Utf8(u8"ä"), Utf8(u8"😀"), "\xC3",
                                           "\xFF", std::string(1, '\0'), std::string(90, 'w')};
  // The seed is fixed and the standard defines this generator's output. With the plain remainder
  // below instead of a library distribution, every run on every platform gets the same values, so
  // a failing round can be repeated.
  std::mt19937 random(18);
  for (int round = 0; round < 3000; ++round) {
    std::string value;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) value += pieces[random() % pieces.size()];
    const char* charset = round % 2 == 0 ? "utf-8" : "iso-8859-1";
    // Names the value in a failure message with its control characters and NULs made visible.
    SCOPED_TRACE(::testing::PrintToString(value));
    const Lines text = EncodeUnstructuredField("Subject", value, charset);
    // Unstructured text has to survive whatever it contains, so there is no exception to allow for
    // here, unlike for the address list.
    EXPECT_EQ(DecodeText(FieldValue(text, "Subject"), charset), value);
    try {
      // Random delimiters have no single right reading as a list, so only the form of the lines is
      // checked. The limit is the wider one, because an address has no place to fold and may run
      // past the folded length.
      const Lines list = EncodeAddressListField("To", value, charset);
      const std::string unfolded = FieldValue(list, "To");
      for (const std::string& line : list) EXPECT_LE(line.size(), kLineLengthLimit);
    } catch (const SmtpException&) {
      // An address with a line break or a control character.
      EXPECT_NE(value.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }
  }
}

TEST(HeaderFieldTest, KindsByName) {
  // Field names are matched without regard to case, and as a whole: "Tox" below is not taken for
  // "To". The kind decides how a comma is treated. As an address list the last value of this test
  // would get quotes around "Doe, John".
  for (const char* name : {"From", "to", "CC", "Bcc", "reply-to", "Sender", "Return-Path"}) {
    EXPECT_EQ(KindOfHeaderField(name), HeaderFieldKind::kAddressList) << name;
  }
  for (const char* name : {"Subject", "Comments", "X-Mailer", "Tox"}) {
    EXPECT_EQ(KindOfHeaderField(name), HeaderFieldKind::kUnstructured) << name;
  }
  // A comma in a subject is text, not a list.
  EXPECT_EQ(EncodeHeaderField("Subject", "Doe, John <x>", "utf-8"), Lines{"Subject: Doe, John <x>"});
}

}  // namespace
}  // namespace tessiva::smtp
