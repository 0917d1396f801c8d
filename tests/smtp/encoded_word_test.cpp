/*
 * Cuts text into encoded words with EncodedWordWriter and EncodeWords and reads them back with
 * DecodeEncodedWord, so the encoder is held against a decoder. CharacterLength gives the length of
 * the character at an offset, the unit a word may not cut through. The writer keeps its place
 * between AppendNext calls; a caller loops until Done and asks NextMinimumLength when the room may
 * be too small. Fixed words then pin down what each context escapes.
 */
#include "smtp/encoded_word.h"

#include <gtest/gtest.h>

#include <string>

#include "header_decoder.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

using decoding::DecodeEncodedWord;
using decoding::Utf8;

TEST(EncodedWordTest, CharacterLengths) {
  // After the four whole characters come ten bytes of broken sequences with an "x" among them.
  // Each counts as a character of its own, hence the ten 1s after 1, 2, 3, 4.
  const std::string text = Utf8(u8"aä€😀") + "\xC3" "x" "\xE2\x82" "\xF0\x9F\x98" "\xFF" "\xC0\x80";
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < text.size(); at += lengths.back()) lengths.push_back(CharacterLength(text, at, true));
  EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  for (std::size_t at = 0; at < text.size(); ++at) EXPECT_EQ(CharacterLength(text, at, false), 1u);
  EXPECT_TRUE(IsUtf8Charset("UTF-8"));
  EXPECT_TRUE(IsUtf8Charset("utf8"));
  EXPECT_FALSE(IsUtf8Charset("iso-8859-1"));
}

// Each room from the smallest word to the largest: the word fits it, holds
// whole characters, and the words together give the text back.
TEST(EncodedWordTest, WordsFitTheirRoom) {
  for (const std::string& text : {Utf8(u8"Grüße aus Köln 😀 und €"), Utf8(u8"会議の議事録会議の議事録会議の議事録"),
                                  std::string("bad \xC3 \xFF utf-8 \xE2\x82")}) {
    for (const char* charset : {"utf-8", "iso-8859-1"}) {
      for (std::size_t room = 20; room <= 80; ++room) {
        EncodedWordWriter writer(text, charset, EncodedWordContext::kPhrase);
        std::string decoded;
        while (!writer.Done()) {
          std::string word;
          const std::size_t shortest = writer.NextMinimumLength();
          // A refusal must leave the writer's place unchanged as well as the word empty, or the
          // retry with the shortest length would lose text.
          if (room < shortest) {
            EXPECT_FALSE(writer.AppendNext(room, word));
            EXPECT_TRUE(word.empty());
            ASSERT_TRUE(writer.AppendNext(shortest, word));
          } else {
            ASSERT_TRUE(writer.AppendNext(room, word));
            EXPECT_LE(word.size(), std::min(room, kMaxEncodedWordLength)) << word;
          }
          const auto read = DecodeEncodedWord(word);
          ASSERT_TRUE(read.has_value()) << word;
          EXPECT_EQ(read->charset, charset);
          // In a phrase nothing but letters, digits and "!*+-/" unencoded.
          if (read->encoding == 'Q') {
            // For "=?utf-8?Q?a=2Eb?=" the find gives 7, so the data starts at 10 and has 17 - 7 -
            // 5 = 5 characters.
            const std::string data = word.substr(word.find('?', 2) + 3, word.size() - word.find('?', 2) - 5);
            EXPECT_EQ(data.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!*+-/=_"),
                      std::string::npos)
                << word;
          }
          decoded += read->bytes;
          // The word ended between two characters.
          const bool valid = text.find('\xFF') == std::string::npos;
          if (valid && decoded.size() < text.size() && std::string(charset) == "utf-8") {
            // A UTF-8 continuation byte is 10xxxxxx: in € the second byte 0x82 masks to 0x80, the
            // lead byte 0xE2 to 0xC0.
            EXPECT_NE(static_cast<unsigned char>(text[decoded.size()]) & 0xC0, 0x80u) << word;
          }
        }
        EXPECT_EQ(decoded, text) << room;
      }
    }
  }
}

TEST(EncodedWordTest, TextAndPhraseContexts) {
  EXPECT_EQ(EncodeWords("a.b,c_d?e=f g", "utf-8", EncodedWordContext::kText),
            std::vector<std::string>{"=?utf-8?Q?a.b,c=5Fd=3Fe=3Df_g?="});
  EXPECT_EQ(EncodeWords("a.b c", "utf-8", EncodedWordContext::kText), std::vector<std::string>{"=?utf-8?Q?a.b_c?="});
  EXPECT_EQ(EncodeWords("a.b c", "utf-8", EncodedWordContext::kPhrase),
            std::vector<std::string>{"=?utf-8?Q?a=2Eb_c?="});
}

TEST(EncodedWordTest, CharsetsThatCannotNameOne) {
  for (const char* charset : {"", "utf 8", "utf?8", "a.b", "x\r\n"}) {
    // The constructor itself throws, before a word is asked for. A "?" in the charset would end
    // its field early.
    EXPECT_THROW(EncodedWordWriter("x", charset, EncodedWordContext::kText), SmtpException) << charset;
  }
  EXPECT_THROW(EncodedWordWriter("x", std::string(60, 'c'), EncodedWordContext::kText), SmtpException);
}

}  // namespace
}  // namespace tessiva::smtp
