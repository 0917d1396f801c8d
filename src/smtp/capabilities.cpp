/*
 * Turns the lines of an EHLO reply into one SmtpCapabilities value. ParseCapabilities takes the
 * server's text from the first line, then splits each later line into a keyword and parameters and
 * hands them to Take, which sets the matching field or files the line under others. The reply code
 * is skipped, not checked, so the caller must pass only a 250 reply.
 */
#include "smtp/capabilities.h"

#include <algorithm>
#include <limits>

#include "platform/ascii.h"
#include "smtp/reply_reader.h"

namespace tessiva::smtp {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

// A line's text behind its code and the "-" or blank after it.
std::string_view AfterCode(std::string_view line) {
  std::size_t at = ParseReplyCode(line).end;
  if (at < line.size() && (line[at] == '-' || line[at] == ' ')) ++at;
  return line.substr(at);
}

// The words are views into the caller's text and must not outlive it. Text of blanks alone gives
// an empty list.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && IsSeparator(text[at])) ++at;
    if (at == text.size()) return words;
    const std::size_t begin = at;
    while (at < text.size() && !IsSeparator(text[at])) ++at;
    words.push_back(text.substr(begin, at - begin));
  }
}

// Decimal digits alone, within 64 bits; anything else is no limit.
std::uint64_t SizeLimit(const std::vector<std::string>& parameters) {
  if (parameters.empty() || parameters[0].empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : parameters[0]) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a last digit 5 just fits; a 6 lowers the bound to 1844674407370955160
    // and gives 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void Take(SmtpCapabilities& capabilities, const std::string& keyword, std::vector<std::string>& parameters) {
  if (keyword == "SIZE") {
    capabilities.size = true;
    capabilities.size_limit = SizeLimit(parameters);
  } else if (keyword == "8BITMIME") {
    capabilities.eight_bit_mime = true;
  } else if (keyword == "PIPELINING") {
    capabilities.pipelining = true;
  } else if (keyword == "STARTTLS") {
    capabilities.start_tls = true;
  } else if (keyword == "AUTH") {
    capabilities.auth = true;
    std::vector<std::string>& known = capabilities.auth_mechanisms;
    // Mechanisms add up over several AUTH lines: "AUTH PLAIN LOGIN" and then "AUTH=login" leave
    // PLAIN, LOGIN. A repeated SIZE instead replaces the earlier limit.
    for (const std::string& mechanism : parameters) {
      std::string name = platform::UpperAscii(mechanism);
      if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(std::move(name));
    }
  } else if (keyword == "SMTPUTF8") {
    capabilities.smtp_utf8 = true;
  } else if (keyword == "ENHANCEDSTATUSCODES") {
    capabilities.enhanced_status_codes = true;
  } else if (keyword == "CHUNKING") {
    capabilities.chunking = true;
  } else if (keyword == "DSN") {
    capabilities.dsn = true;
  } else {
    capabilities.others.push_back({keyword, std::move(parameters)});
  }
}

}  // namespace

SmtpCapabilities ParseCapabilities(std::span<const std::string_view> lines) {
  SmtpCapabilities capabilities;
  if (lines.empty()) return capabilities;
  capabilities.extended = true;
  const std::string_view first = AfterCode(lines[0]);
  // For a blank first line both searches return npos: begin becomes the size and the length 0, so
  // substr stays in range and server is empty.
  const std::size_t begin = std::min(first.find_first_not_of(" \t"), first.size());
  const std::size_t end = first.find_last_not_of(" \t");
  capabilities.server = std::string(first.substr(begin, end == std::string_view::npos ? 0 : end + 1 - begin));

  for (const std::string_view line : lines.subspan(1)) {
    const std::vector<std::string_view> words = Words(AfterCode(line));
    if (words.empty()) continue;
    std::vector<std::string> parameters;
    std::string_view keyword = words[0];
    // Servers of old advertised "AUTH=LOGIN" beside the standard line.
    if (const std::size_t equals = keyword.find('='); equals != std::string_view::npos) {
      // The part behind "=" goes in ahead of the other words, so "AUTH=LOGIN PLAIN" gives LOGIN,
      // PLAIN. "AUTH=" adds no empty parameter, and "=LOGIN" has no keyword and is skipped below.
      if (equals + 1 < keyword.size()) parameters.emplace_back(keyword.substr(equals + 1));
      keyword = keyword.substr(0, equals);
    }
    if (keyword.empty()) continue;
    for (std::size_t i = 1; i < words.size(); ++i) parameters.emplace_back(words[i]);
    Take(capabilities, platform::UpperAscii(keyword), parameters);
  }
  return capabilities;
}

}  // namespace tessiva::smtp
