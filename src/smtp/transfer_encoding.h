// The Content-Transfer-Encoding of the message text, chosen from what its
// lines hold: "7bit" when every byte is below 128 and every line fits
// (998 octets); "8bit" when it holds 8-bit bytes and the server offered
// 8BITMIME; "quoted-printable" otherwise, and whenever a line is longer
// than 998 octets or holds a byte that neither may carry (a zero, a CR or
// an LF inside the line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// RFC 5322 and 5321: a line holds at most 998 octets before its CR LF (a
// doubled "." of dot-stuffing not counted).
constexpr std::size_t kMaxTextLineLength = 998;

enum class TransferEncoding { k7Bit, k8Bit, kQuotedPrintable };

// "7bit", "8bit", "quoted-printable".
std::string_view TransferEncodingName(TransferEncoding encoding);

// Gathers the lines one at a time, so that the text need not be at hand
// all at once.
class TransferEncodingChooser {
 public:
  void AddLine(std::string_view line);
  TransferEncoding Choose(bool server_offers_8bitmime) const;

 private:
  bool eight_bit_ = false;
  bool needs_encoding_ = false;  // a long line, a zero, a CR or an LF
};

TransferEncoding ChooseTransferEncoding(const std::vector<std::string>& lines, bool server_offers_8bitmime);

}  // namespace tessiva::smtp
