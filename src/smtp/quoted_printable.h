// Quoted-printable (RFC 2045 6.7), one text line at a time: a text line of
// any length in, wire lines of at most 76 characters out, each ended by a
// soft line break "=" but the last. "=", control characters, bytes above
// 126 and a blank at the end of the text line go as "=XX". Dot-stuffing
// stays the transfer's, as for every line.
//
//   QuotedPrintableLine encoder(text);
//   while (!encoder.Done()) Send(buffer, encoder.Next(buffer));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

constexpr std::size_t kQuotedPrintableLineLength = 76;

class QuotedPrintableLine {
 public:
  QuotedPrintableLine() = default;
  explicit QuotedPrintableLine(std::string_view text) { Start(text); }

  // Begins the wire lines of one text line, given without its line break;
  // an empty one makes one empty wire line. The text must stay alive and
  // unchanged until Done().
  void Start(std::string_view text);
  bool Done() const { return done_; }
  // Writes the next wire line into `out`, which must have room for
  // kQuotedPrintableLineLength characters; no terminating zero. Returns
  // its length. Allocates nothing.
  std::size_t Next(char* out);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool done_ = true;
};

// The wire lines of one text line, for callers that want them whole.
std::vector<std::string> EncodeQuotedPrintable(std::string_view text);

}  // namespace tessiva::smtp
