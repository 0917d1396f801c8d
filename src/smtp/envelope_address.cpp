#include "smtp/envelope_address.h"

#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

constexpr bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// Outside quotes: anything but a blank, a control byte and the brackets.
constexpr bool MayStandUnquoted(char c) {
  return static_cast<unsigned char>(c) > 32 && c != 127 && c != '<' && c != '>';
}

constexpr bool AllMayStandUnquoted(std::string_view text) {
  for (const char c : text) {
    if (!MayStandUnquoted(c)) return false;
  }
  return true;
}

// The length of the quoted string at the start of `text`, both quotes
// counted; 0 when it is not closed or holds a control byte (also after a
// backslash).
constexpr std::size_t QuotedLength(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (IsControlByte(text[i])) return 0;
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\' && (++i == text.size() || IsControlByte(text[i]))) return 0;
  }
  return 0;
}

// Where the local part of an address ends: at its "@" or at the end; npos
// when the local part is no local part.
std::size_t LocalPartEnd(std::string_view address) {
  if (address.front() == '"') {
    // A quoted local part is followed by its "@" or by nothing.
    const std::size_t end = QuotedLength(address);
    if (end == 0 || (end < address.size() && address[end] != '@')) return std::string_view::npos;
    return end;
  }
  const std::size_t at = address.rfind('@');
  const std::size_t end = at == std::string_view::npos ? address.size() : at;
  if (!AllMayStandUnquoted(address.substr(0, end))) return std::string_view::npos;
  return end;
}

}  // namespace

EnvelopeAddress ParseEnvelopeAddress(std::string_view text) {
  std::string_view address = Trim(text);
  std::string_view after;  // what follows the ">"
  if (const std::size_t open = address.find('<'); open != std::string_view::npos) {
    if (const std::size_t close = address.find('>', open + 1); close != std::string_view::npos) {
      after = address.substr(close + 1);
      address = address.substr(open + 1, close - open - 1);
    }
  }
  EnvelopeAddress result{std::string(address)};
  const auto faulty = [&result](EnvelopeAddressFault fault) {
    result.fault = fault;
    return result;
  };
  if (!IsBlank(after)) return faulty(EnvelopeAddressFault::kNotOneAddress);
  if (address.empty()) return faulty(EnvelopeAddressFault::kEmpty);

  const std::size_t local_end = LocalPartEnd(address);
  if (local_end == 0 || local_end == std::string_view::npos) return faulty(EnvelopeAddressFault::kNotOneAddress);
  if (local_end < address.size()) {
    const std::string_view domain = address.substr(local_end + 1);
    if (domain.empty() || !AllMayStandUnquoted(domain)) return faulty(EnvelopeAddressFault::kNotOneAddress);
    if (domain.size() > kMaxDomainLength) return faulty(EnvelopeAddressFault::kDomainTooLong);
  }
  if (local_end > kMaxLocalPartLength) return faulty(EnvelopeAddressFault::kLocalPartTooLong);
  if (address.size() + 2 > kMaxPathLength) return faulty(EnvelopeAddressFault::kPathTooLong);
  if (IsInternationalAddress(address)) return faulty(EnvelopeAddressFault::kInternational);
  return result;
}

bool IsInternationalAddress(std::string_view address) {
  for (const char c : address) {
    if (static_cast<unsigned char>(c) >= 128) return true;
  }
  return false;
}

std::string_view DescribeFault(EnvelopeAddressFault fault) {
  switch (fault) {
    case EnvelopeAddressFault::kNone: return "is valid";
    case EnvelopeAddressFault::kEmpty: return "is empty";
    case EnvelopeAddressFault::kNotOneAddress:
      return "is not one address (a blank, a bracket or a control character outside quotes, or text after it)";
    case EnvelopeAddressFault::kLocalPartTooLong: return "has a local part of more than 64 octets";
    case EnvelopeAddressFault::kDomainTooLong: return "has a domain of more than 255 octets";
    case EnvelopeAddressFault::kPathTooLong: return "is longer than 256 octets with its brackets";
    case EnvelopeAddressFault::kInternational:
      return "holds characters outside ASCII (an international address, which needs SMTPUTF8)";
  }
  return "is invalid";
}

bool IsValidHeloDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomainLength) return false;
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return false;
  }
  return true;
}

}  // namespace tessiva::smtp
