#include "smtp/transfer_encoding.h"

namespace tessiva::smtp {

std::string_view TransferEncodingName(TransferEncoding encoding) {
  switch (encoding) {
    case TransferEncoding::k7Bit: return "7bit";
    case TransferEncoding::k8Bit: return "8bit";
    case TransferEncoding::kQuotedPrintable: return "quoted-printable";
  }
  return "quoted-printable";
}

void TransferEncodingChooser::AddLine(std::string_view line) {
  if (line.size() > kMaxTextLineLength) needs_encoding_ = true;
  // One pass that the compiler can widen: the high bits gathered, the bytes
  // no line may hold counted.
  unsigned char high = 0;
  std::size_t forbidden = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    high |= byte;
    forbidden += byte == 0 || byte == '\r' || byte == '\n';
  }
  if (high & 0x80) eight_bit_ = true;
  if (forbidden != 0) needs_encoding_ = true;
}

TransferEncoding TransferEncodingChooser::Choose(bool server_offers_8bitmime) const {
  if (needs_encoding_) return TransferEncoding::kQuotedPrintable;
  if (!eight_bit_) return TransferEncoding::k7Bit;
  return server_offers_8bitmime ? TransferEncoding::k8Bit : TransferEncoding::kQuotedPrintable;
}

TransferEncoding ChooseTransferEncoding(const std::vector<std::string>& lines, bool server_offers_8bitmime) {
  TransferEncodingChooser chooser;
  for (const std::string& line : lines) chooser.AddLine(line);
  return chooser.Choose(server_offers_8bitmime);
}

}  // namespace tessiva::smtp
