/*
 * Checks how MIME header parameters, above all attachment names, are written and that they read
 * back unchanged. The fields come as lists of lines, which FieldValue and DecodeParameters from
 * header_decoder.h turn back into parameter values. Plain names are compared with exact lines;
 * difficult and random ones go through both fields and are compared after decoding. Each of those
 * lines is also held to a length limit.
 */
#include "smtp/mime_parameters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "header_decoder.h"
#include "smtp/header_folder.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

using decoding::DecodeParameters;
using decoding::FieldValue;
using decoding::Utf8;
using Lines = std::vector<std::string>;

TEST(MimeParametersTest, PlainAsciiAsBefore) {
  // Each element is one header line without its line end. The tab in front of a parameter marks
  // the line as a continuation of the field.
  EXPECT_EQ(AttachmentContentTypeField("application/octet-stream", "a.bin", "utf-8"),
            (Lines{"Content-Type: application/octet-stream;", "\tname=\"a.bin\""}));
  // The name is a"b\c.txt; within the quoted value the quote and the backslash each get a
  // backslash in front.
  EXPECT_EQ(AttachmentDispositionField("a\"b\\c.txt", "iso-8859-1"),
            (Lines{"Content-Disposition: attachment;", "\tfilename=\"a\\\"b\\\\c.txt\""}));
  EXPECT_EQ(EncodeParameterField("Content-Type", "text/plain", {{"charset", "utf-8"}}, "utf-8",
                                 ParameterLayout::kSameLine),
            Lines{"Content-Type: text/plain; charset=\"utf-8\""});
  // An empty value is still written, as a pair of quotes. The empty charset does no harm here
  // because nothing needs encoding.
  EXPECT_EQ(EncodeParameterField("Content-Type", "text/html", {{"charset", ""}}, "", ParameterLayout::kSameLine),
            Lines{"Content-Type: text/html; charset=\"\""});
  EXPECT_EQ(EncodeParameterField("Content-Type", "multipart/mixed", {{"boundary", "= Multipart Boundary 0303001405"}},
                                 "utf-8", ParameterLayout::kLineEach),
            (Lines{"Content-Type: multipart/mixed;", "\tboundary=\"= Multipart Boundary 0303001405\""}));
  // A long ASCII name stays one quoted value, as every reader knows it.
  const std::string long_name = std::string(150, 'x') + ".pdf";
  EXPECT_EQ(AttachmentDispositionField(long_name, "utf-8"),
            (Lines{"Content-Disposition: attachment;", "\tfilename=\"" + long_name + "\""}));
}

TEST(MimeParametersTest, OtherNamesByRfc2231AndRfc2047) {
  // The two quotes after the charset enclose an empty language tag. "Ü" is C3 9C in UTF-8 but the
  // single byte DC in iso-8859-1, so the label has to match the bytes given.
  EXPECT_EQ(AttachmentDispositionField(Utf8(u8"Übersicht.pdf"), "utf-8"),
            (Lines{"Content-Disposition: attachment;", "\tfilename*=utf-8''%C3%9Cbersicht.pdf"}));
  // Content-Type carries the name as an encoded word within quotes, unlike the percent form used
  // for Content-Disposition.
  EXPECT_EQ(AttachmentContentTypeField("application/pdf", Utf8(u8"Übersicht.pdf"), "utf-8"),
            (Lines{"Content-Type: application/pdf;", "\tname=\"=?utf-8?Q?=C3=9Cbersicht=2Epdf?=\""}));
  EXPECT_EQ(AttachmentDispositionField("\xDC" "bersicht.pdf", "iso-8859-1"),
            (Lines{"Content-Disposition: attachment;", "\tfilename*=iso-8859-1''%DCbersicht.pdf"}));
}

TEST(MimeParametersTest, NamesDecodeToTheOriginal) {
  std::string every_byte;
  // Starts at 1, so the zero byte is missing here; RandomNames has it among its pieces.
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  // Not every ASCII name goes out quoted: one that looks like an encoded word would be decoded by
  // a reader, and one of 1204 characters does not fit into a line. Both are encoded and therefore
  // count as foldable.
  struct Case {
    const char* label;
    std::string name;
    const char* charset;
    bool foldable;  // false: plain ASCII that goes as one quoted value
  } cases[] = {
      {"umlauts", Utf8(u8"Übersicht März für Jürgen.pdf"), "utf-8", true},
      {"150 characters with umlauts", std::string(Utf8(u8"Prüfbericht_")).append(std::string(136, 'a')) + ".pdf",
       "utf-8", true},
      {"150 umlauts", [] {
         std::string name;
         for (int i = 0; i < 150; ++i) name += Utf8(u8"ä");
         return name;
       }(),
       "utf-8", true},
      {"150 ASCII characters", std::string(146, 'n') + ".txt", "utf-8", false},
      {"quotes and backslashes", "say \"hi\" \\ there.txt", "utf-8", false},
      {"quotes with umlauts", Utf8(u8"Jürgens \"Entwurf\" \\ v2.doc"), "utf-8", true},
      {"euro, CJK and emoji", Utf8(u8"Rechnung € 会議 😀.pdf"), "utf-8", true},
      {"looks like an encoded word", "=?utf-8?Q?x?=.txt", "utf-8", true},
      {"controls", "tab\there\rcr\nlf.txt", "utf-8", true},
      {"invalid UTF-8", "bad\xC3\xFF\xE2\x82.bin", "utf-8", true},
      {"Latin-1", "\xDC" "bersicht M\xE4rz \x80.pdf", "iso-8859-1", true},
      {"every byte", every_byte, "iso-8859-1", true},
      {"ASCII past one line", std::string(1200, 'z') + ".txt", "utf-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Lines disposition = AttachmentDispositionField(c.name, c.charset);
    const Lines type = AttachmentContentTypeField("application/octet-stream", c.name, c.charset);
    // at() throws when the parameter is missing, which also fails the test.
    EXPECT_EQ(DecodeParameters(FieldValue(disposition, "Content-Disposition"), c.charset).at("filename"), c.name);
    EXPECT_EQ(DecodeParameters(FieldValue(type, "Content-Type"), c.charset).at("name"), c.name);
    for (const Lines* lines : {&disposition, &type}) {
      for (const std::string& line : *lines) {
        // A quoted value stays in one piece, so its line is held to the outer limit only, while
        // encoded names can be divided into short lines.
        EXPECT_LE(line.size(), c.foldable ? kFoldedLineLength : kLineLengthLimit) << line;
      }
    }
  }
}

TEST(MimeParametersTest, RandomNames) {
  // Delimiters, starts of encoded words, broken UTF-8, line breaks and a zero byte, joined in any
  // order. The run of 70 letters makes names long enough to need several lines.
  const std::vector<std::string> pieces = {"\"", "\\", ";", "=", "=?", "?=", "'", "%", "*", " ", "\t", "a", ".pdf",
                                           Utf8(u8"ä"), Utf8(u8"😀"), "\xC3", "\xFF", "\r\n", std::string(1, '\0'),
                                           std::string(70, 'n')};
  // The fixed seed gives the same 2000 names in each run, so a failure can be repeated.
  std::mt19937 random(2231);
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    // From 0 to 29 pieces, so the empty name occurs too.
    const std::size_t count = random() % 30;
    for (std::size_t i = 0; i < count; ++i) name += pieces[random() % pieces.size()];
    // The same pieces are tried under both charsets: \xC3 alone is broken UTF-8 but a whole
    // character in iso-8859-1.
    const char* charset = round % 2 == 0 ? "utf-8" : "iso-8859-1";
    SCOPED_TRACE(::testing::PrintToString(name));
    const Lines disposition = AttachmentDispositionField(name, charset);
    const Lines type = AttachmentContentTypeField("application/pdf", name, charset);
    EXPECT_EQ(DecodeParameters(FieldValue(disposition, "Content-Disposition"), charset).at("filename"), name);
    EXPECT_EQ(DecodeParameters(FieldValue(type, "Content-Type"), charset).at("name"), name);
    for (const Lines* lines : {&disposition, &type}) {
      // Only the outer limit holds for all of these, since some names are plain ASCII and go as
      // one quoted value.
      for (const std::string& line : *lines) EXPECT_LE(line.size(), kLineLengthLimit);
    }
  }
}

TEST(MimeParametersTest, SectionsNeverDivideACharacter) {
  std::string name;
  for (int i = 0; i < 60; ++i) name += Utf8(u8"€");
  const Lines lines = AttachmentDispositionField(name, "utf-8");
  ASSERT_GT(lines.size(), 3u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Each section holds whole euro signs: %E2%82%AC, nine characters each.
    const std::string& line = lines[i];
    // Strips the parameter name, then the charset label that only the first section has, then the
    // ";" between sections. A cut after %E2 would leave 3 characters over and fail the check for
    // multiples of 9.
    std::string value = line.substr(line.find('=') + 1);
    if (i == 1) value = value.substr(value.find("''") + 2);
    if (value.back() == ';') value.pop_back();
    EXPECT_EQ(value.size() % 9, 0u) << line;
  }
}

TEST(MimeParametersTest, RefusedValues) {
  // A line break let through would end the field and start a Bcc field.
  EXPECT_THROW(AttachmentContentTypeField("text/plain\r\nBcc: x@example.com", "a.txt", "utf-8"), SmtpException);
  EXPECT_THROW(AttachmentContentTypeField(Utf8(u8"täxt/plain"), "a.txt", "utf-8"), SmtpException);
  // A parameter name is a token and cannot contain a blank.
  EXPECT_THROW(EncodeParameterField("Content-Type", "text/plain", {{"char set", "x"}}, "utf-8",
                                    ParameterLayout::kSameLine),
               SmtpException);
  // A name outside ASCII needs a charset to be labelled with, and an apostrophe cannot be part of
  // it because apostrophes separate charset, language and value.
  EXPECT_THROW(AttachmentDispositionField(Utf8(u8"Übersicht.pdf"), ""), SmtpException);
  EXPECT_THROW(AttachmentDispositionField(Utf8(u8"Übersicht.pdf"), "utf'8"), SmtpException);
}

}  // namespace
}  // namespace tessiva::smtp
