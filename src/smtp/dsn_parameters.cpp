#include "smtp/dsn_parameters.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"

namespace tessiva::smtp {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::size_t kOrcptMaxLength = 500;
constexpr std::size_t kEnvidMaxLength = 100;

constexpr bool IsXchar(unsigned char byte) { return byte >= 33 && byte <= 126 && byte != '+' && byte != '='; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

DsnParameter Problem(DsnProblem problem) { return {problem, {}}; }

}  // namespace

std::string EncodeXtext(std::string_view text) {
  std::string xtext;
  xtext.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsXchar(byte)) {
      xtext += c;
    } else {
      xtext += '+';
      xtext += kHexDigits[byte >> 4];
      xtext += kHexDigits[byte & 0x0f];
    }
  }
  return xtext;
}

std::optional<std::string> DecodeXtext(std::string_view xtext) {
  std::string text;
  for (std::size_t i = 0; i < xtext.size(); ++i) {
    const auto byte = static_cast<unsigned char>(xtext[i]);
    if (IsXchar(byte)) {
      text += xtext[i];
      continue;
    }
    if (byte != '+' || i + 2 >= xtext.size()) return std::nullopt;
    const std::size_t high = kHexDigits.find(xtext[i + 1]);
    const std::size_t low = kHexDigits.find(xtext[i + 2]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

DsnParameter NotifyParameter(std::string_view list) {
  static constexpr std::array<std::string_view, 3> kKeywords = {"SUCCESS", "FAILURE", "DELAY"};
  std::array<bool, 3> wanted{};
  bool never = false;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string keyword = platform::UpperAscii(TrimBlanks(list.substr(start, end - start)));
    start = end + 1;
    if (keyword.empty()) return Problem(DsnProblem::kEmpty);
    if (keyword == "NEVER") {
      never = true;
      continue;
    }
    const auto known = std::find(kKeywords.begin(), kKeywords.end(), keyword);
    if (known == kKeywords.end()) return Problem(DsnProblem::kUnknownKeyword);
    wanted[static_cast<std::size_t>(known - kKeywords.begin())] = true;
  }
  if (never) {
    // NEVER twice is still NEVER alone.
    if (std::any_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) {
      return Problem(DsnProblem::kNeverWithOthers);
    }
    return {DsnProblem::kNone, "NOTIFY=NEVER"};
  }
  std::string text = "NOTIFY=";
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (!wanted[i]) continue;
    if (text.back() != '=') text += ',';
    text += kKeywords[i];
  }
  return {DsnProblem::kNone, text};
}

DsnParameter RetParameter(std::string_view keyword) {
  const std::string upper = platform::UpperAscii(keyword);
  if (upper.empty()) return Problem(DsnProblem::kEmpty);
  if (upper != "FULL" && upper != "HDRS") return Problem(DsnProblem::kUnknownKeyword);
  return {DsnProblem::kNone, "RET=" + upper};
}

DsnParameter OrcptParameter(std::string_view address) {
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
    address = address.substr(1, address.size() - 2);
  }
  if (address.empty()) return Problem(DsnProblem::kEmpty);
  // rfc822 addresses are ASCII; an international one needs RFC 6533's
  // utf-8 type, which goes with SMTPUTF8 and is not written here.
  if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) {
    return Problem(DsnProblem::kNotAscii);
  }
  const std::string value = "rfc822;" + EncodeXtext(address);
  if (value.size() > kOrcptMaxLength) return Problem(DsnProblem::kTooLong);
  return {DsnProblem::kNone, "ORCPT=" + value};
}

DsnParameter EnvidParameter(std::string_view message_id) {
  if (message_id.size() < 3 || message_id.front() != '<' || message_id.back() != '>') {
    return Problem(DsnProblem::kInvalidMessageId);
  }
  const std::string_view inside = message_id.substr(1, message_id.size() - 2);
  if (!std::all_of(inside.begin(), inside.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 33 && byte <= 126;
      })) {
    return Problem(DsnProblem::kInvalidMessageId);
  }
  const std::string value = EncodeXtext(inside);
  if (value.size() > kEnvidMaxLength) return Problem(DsnProblem::kTooLong);
  return {DsnProblem::kNone, "ENVID=" + value};
}

}  // namespace tessiva::smtp
