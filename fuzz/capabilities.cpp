// The server's reply to EHLO, line by line (the input split at its line
// ends), read into capabilities. Whatever the lines, the result keeps to
// its own rules (keywords and mechanisms in upper case, without blanks,
// each mechanism once, no known keyword among the others, a limit only
// with SIZE), and the lines a server would send for it read back to the
// very same capabilities.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/capabilities.h"

namespace {

using tessiva::smtp::ParseCapabilities;
using tessiva::smtp::SmtpCapabilities;
using tessiva::smtp::SmtpExtension;

constexpr std::size_t kMaxLines = 200;

bool IsWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (c == ' ' || c == '\t') return false;
  }
  return true;
}

bool IsUpperWord(std::string_view word) {
  if (!IsWord(word)) return false;
  for (const char c : word) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

bool IsKnown(std::string_view keyword) {
  for (const char* known : {"SIZE", "8BITMIME", "PIPELINING", "STARTTLS", "AUTH", "SMTPUTF8", "ENHANCEDSTATUSCODES",
                            "CHUNKING", "DSN"}) {
    if (keyword == known) return true;
  }
  return false;
}

void CheckRules(const SmtpCapabilities& c) {
  FUZZ_CHECK(c.size || c.size_limit == 0);
  FUZZ_CHECK(c.auth || c.auth_mechanisms.empty());
  for (std::size_t i = 0; i < c.auth_mechanisms.size(); ++i) {
    FUZZ_CHECK(IsUpperWord(c.auth_mechanisms[i]));
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(c.auth_mechanisms[i] != c.auth_mechanisms[j]);
  }
  for (const SmtpExtension& other : c.others) {
    FUZZ_CHECK(IsUpperWord(other.keyword));
    FUZZ_CHECK(other.keyword.find('=') == std::string::npos);
    FUZZ_CHECK(!IsKnown(other.keyword));
    for (const std::string& parameter : other.parameters) FUZZ_CHECK(IsWord(parameter));
  }
  const std::size_t begin = c.server.find_first_not_of(" \t");
  FUZZ_CHECK(c.server.empty() || (begin == 0 && c.server.back() != ' ' && c.server.back() != '\t'));
}

// The reply a server would send for these capabilities.
std::vector<std::string> ReplyFor(const SmtpCapabilities& c) {
  std::vector<std::string> lines = {"250-" + c.server};
  const auto add = [&](bool offered, const char* keyword) {
    if (offered) lines.push_back(std::string("250-") + keyword);
  };
  if (c.size) lines.push_back(c.size_limit > 0 ? "250-SIZE " + std::to_string(c.size_limit) : "250-SIZE");
  add(c.eight_bit_mime, "8BITMIME");
  add(c.pipelining, "PIPELINING");
  add(c.start_tls, "STARTTLS");
  if (c.auth) {
    std::string line = "250-AUTH";
    for (const std::string& mechanism : c.auth_mechanisms) line += " " + mechanism;
    lines.push_back(line);
  }
  add(c.smtp_utf8, "SMTPUTF8");
  add(c.enhanced_status_codes, "ENHANCEDSTATUSCODES");
  add(c.chunking, "CHUNKING");
  add(c.dsn, "DSN");
  for (const SmtpExtension& other : c.others) {
    std::string line = "250-" + other.keyword;
    for (const std::string& parameter : other.parameters) line += " " + parameter;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size() && lines.size() < kMaxLines;) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }

  const SmtpCapabilities parsed = ParseCapabilities(lines);
  FUZZ_CHECK(parsed.extended == !lines.empty());
  if (!parsed.extended) return 0;
  CheckRules(parsed);

  const std::vector<std::string> again = ReplyFor(parsed);
  const std::vector<std::string_view> again_lines(again.begin(), again.end());
  FUZZ_CHECK(ParseCapabilities(again_lines) == parsed);
  return 0;
}
