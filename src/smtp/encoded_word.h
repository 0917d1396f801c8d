// RFC 2047 encoded words: header text that is not plain ASCII, carried as
// "=?charset?Q?...?=" or "=?charset?B?...?=". The text is cut into words
// one at a time, each as long as the room the caller has on its line, and
// never inside a character of the charset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// The longest encoded word RFC 2047 allows.
constexpr std::size_t kMaxEncodedWordLength = 75;

// Where the words stand. In unstructured text (a Subject) any printable
// character but "=", "?" and "_" may go unencoded; in a phrase (a display
// name) or a quoted parameter value only letters, digits and "!*+-/".
enum class EncodedWordContext { kText, kPhrase };

// A byte that header text cannot carry as it is: a control character (the
// tab aside) or a byte above 126.
constexpr bool NeedsEncoding(unsigned char byte) { return (byte < 32 && byte != '\t') || byte > 126; }

// True when the text holds such a byte, or "=?", which a reader would take
// for the start of an encoded word.
bool NeedsEncodedWords(std::string_view text);

// True for "utf-8" in any case (and "utf8"): then the characters that must
// stay whole are UTF-8 sequences; in any other charset each byte is one.
bool IsUtf8Charset(std::string_view charset);

// The bytes of the character that starts at `at`: a whole UTF-8 sequence
// when `utf8` and the bytes form one, else one byte.
std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8);

class EncodedWordWriter {
 public:
  // Chooses Q or B, whichever makes the whole text shorter (Q when equal).
  // The charset must be a MIME token: SmtpException otherwise. The
  // text must stay alive and unchanged while the writer is used.
  EncodedWordWriter(std::string_view text, std::string_view charset, EncodedWordContext context);

  bool Done() const { return at_ == text_.size(); }
  char Encoding() const { return base64_ ? 'B' : 'Q'; }
  // The length of the shortest next word: the one with only the next
  // character.
  std::size_t NextMinimumLength() const;
  // Appends the next word of at most `room` characters (75 at most, and at
  // least one character) to `out`. Returns false and appends nothing when
  // `room` is below NextMinimumLength() or the text is done.
  bool AppendNext(std::size_t room, std::string& out);

 private:
  std::size_t EncodedLength(std::size_t begin, std::size_t end) const;

  std::string_view text_;
  std::string prefix_;  // "=?charset?Q?"
  EncodedWordContext context_;
  bool utf8_;
  bool base64_ = false;
  std::size_t at_ = 0;
};

// The whole text as words of at most 75 characters, as they would stand
// on lines of their own.
std::vector<std::string> EncodeWords(std::string_view text, std::string_view charset, EncodedWordContext context);

}  // namespace tessiva::smtp
