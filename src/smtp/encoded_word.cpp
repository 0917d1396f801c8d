#include "smtp/encoded_word.h"

#include <algorithm>
#include "platform/ascii.h"
#include "smtp/base64_line.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kWordEnd = "?=";

constexpr bool IsLetterOrDigit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// How a byte goes into a Q word: itself (or "_" for the space), or "=XX".
constexpr bool QLiteral(unsigned char c, EncodedWordContext context) {
  if (c == ' ') return true;
  if (context == EncodedWordContext::kPhrase) {
    return IsLetterOrDigit(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
  }
  return c > 32 && c < 127 && c != '=' && c != '?' && c != '_';
}

constexpr std::size_t QCost(unsigned char c, EncodedWordContext context) { return QLiteral(c, context) ? 1 : 3; }

std::size_t Base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// A MIME token: printable ASCII without blanks and without the characters
// that would end or split the word ("?" above all).
bool IsCharsetToken(std::string_view charset) {
  if (charset.empty()) return false;
  return std::all_of(charset.begin(), charset.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 32 && byte < 127 && std::string_view("()<>@,;:\\\"/[]?=.").find(c) == std::string_view::npos;
  });
}

}  // namespace

bool NeedsEncodedWords(std::string_view text) {
  return text.find("=?") != std::string_view::npos ||
         std::any_of(text.begin(), text.end(), [](char c) { return NeedsEncoding(static_cast<unsigned char>(c)); });
}

bool IsUtf8Charset(std::string_view charset) {
  const std::string name = platform::LowerAscii(charset);
  return name == "utf-8" || name == "utf8";
}

std::size_t CharacterLength(std::string_view text, std::size_t at, bool utf8) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (!utf8 || lead < 0xC2 || lead > 0xF4) return 1;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;  // not a sequence: byte by byte
  }
  return length;
}

EncodedWordWriter::EncodedWordWriter(std::string_view text, std::string_view charset, EncodedWordContext context)
    : text_(text), context_(context), utf8_(IsUtf8Charset(charset)) {
  if (!IsCharsetToken(charset))
    throw SmtpException(std::string("Charset \"").append(charset).append("\" cannot name the charset of an encoded word"));
  std::size_t q_length = 0;
  for (const char c : text) q_length += QCost(static_cast<unsigned char>(c), context);
  base64_ = Base64Length(text.size()) < q_length;
  prefix_ = std::string("=?").append(charset).append(base64_ ? "?B?" : "?Q?");
  // Every word must have room for the longest character: four bytes as Q.
  if (prefix_.size() + 4 * 3 + kWordEnd.size() > kMaxEncodedWordLength)
    throw SmtpException(std::string("Charset \"").append(charset).append("\" too long for an encoded word"));
}

std::size_t EncodedWordWriter::EncodedLength(std::size_t begin, std::size_t end) const {
  if (base64_) return Base64Length(end - begin);
  std::size_t length = 0;
  for (std::size_t i = begin; i < end; ++i) length += QCost(static_cast<unsigned char>(text_[i]), context_);
  return length;
}

std::size_t EncodedWordWriter::NextMinimumLength() const {
  if (Done()) return 0;
  return prefix_.size() + EncodedLength(at_, at_ + CharacterLength(text_, at_, utf8_)) + kWordEnd.size();
}

bool EncodedWordWriter::AppendNext(std::size_t room, std::string& out) {
  room = std::min(room, kMaxEncodedWordLength);
  if (Done() || room < NextMinimumLength()) return false;
  const std::size_t payload_room = room - prefix_.size() - kWordEnd.size();
  // Whole characters while they fit; Q words are measured as they grow,
  // B words by their byte count.
  std::size_t end = at_;
  std::size_t q_length = 0;
  while (end < text_.size()) {
    const std::size_t next = end + CharacterLength(text_, end, utf8_);
    if (base64_) {
      if (Base64Length(next - at_) > payload_room) break;
    } else {
      const std::size_t cost = EncodedLength(end, next);
      if (q_length + cost > payload_room) break;
      q_length += cost;
    }
    end = next;
  }

  out += prefix_;
  if (base64_) {
    // Whole lines of base64 join without padding between them.
    char chars[kBase64LineChars];
    for (std::size_t at = at_; at < end; at += kBase64LineBytes) {
      const std::size_t count = std::min(kBase64LineBytes, end - at);
      out.append(chars, EncodeBase64Line(text_.data() + at, count, chars));
    }
  } else {
    for (std::size_t i = at_; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == ' ') {
        out += '_';
      } else if (QLiteral(c, context_)) {
        out += static_cast<char>(c);
      } else {
        out += '=';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
      }
    }
  }
  out += kWordEnd;
  at_ = end;
  return true;
}

std::vector<std::string> EncodeWords(std::string_view text, std::string_view charset, EncodedWordContext context) {
  std::vector<std::string> words;
  EncodedWordWriter writer(text, charset, context);
  while (!writer.Done()) {
    std::string word;
    writer.AppendNext(kMaxEncodedWordLength, word);
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace tessiva::smtp
