// The size of a message as RFC 1870 (section 3) defines it for SIZE: the
// bytes of the data that the server keeps. Counted: every line of the
// header and the body, the empty line between them included, each with
// its CR LF (a line that holds a folded CR LF of its own counts those two
// bytes as well). Not counted: the dots that dot-stuffing adds in front of
// lines, and the final "." line that ends the data. So the figure is what
// a server stores, and what a test sees arriving once it has removed the
// stuffing. Nothing here reads a file: an attachment is counted from the
// size its file had when the message was prepared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// The base64 lines of a file of `file_size` bytes, as the transfer sends
// them: 45 bytes to a line of 60 characters, the last line shorter; an
// empty file gives one empty line.
std::uint64_t Base64LinesSize(std::uint64_t file_size);

class MessageBytes {
 public:
  void AddLine(std::string_view line) { bytes_ += line.size() + 2; }
  void AddLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) AddLine(line);
  }
  void AddBase64Lines(std::uint64_t file_size) { bytes_ += Base64LinesSize(file_size); }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

// Whether the text holds a byte above 127: it is then 8-bit text, which
// BODY=8BITMIME declares (RFC 6152).
bool HasEightBitBytes(std::string_view text);

}  // namespace tessiva::smtp
