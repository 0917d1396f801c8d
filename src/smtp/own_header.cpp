#include "smtp/own_header.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "smtp/header_field.h"

namespace tessiva::smtp {

bool IsFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 33 && byte <= 126 && c != ':';
  });
}

bool IsReservedFieldName(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kReserved = {
      "From",         "To",     "Cc",       "Bcc",        "Subject",    "Date",
      "Message-ID",   "MIME-Version", "Sender", "Reply-To", "Return-Path"};
  if (platform::StartsWithNoCaseAscii(name, "Content-")) return true;
  return std::any_of(kReserved.begin(), kReserved.end(),
                     [name](std::string_view reserved) { return platform::EqualsNoCaseAscii(name, reserved); });
}

OwnHeader CheckOwnHeader(std::string_view item, std::string_view charset) {
  const std::size_t colon = item.find(':');
  if (colon == std::string_view::npos) return {OwnHeaderProblem::kNoColon, {}};
  const std::string_view name = item.substr(0, colon);
  std::string_view value = item.substr(colon + 1);
  if (!IsFieldName(name)) return {OwnHeaderProblem::kInvalidName, {}};
  if (IsReservedFieldName(name)) return {OwnHeaderProblem::kReservedName, {}};
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return {OwnHeaderProblem::kInvalidValue, {}};
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // Every field that holds addresses is reserved, so the value is text.
  return {OwnHeaderProblem::kNone, EncodeUnstructuredField(name, value, charset)};
}

}  // namespace tessiva::smtp
