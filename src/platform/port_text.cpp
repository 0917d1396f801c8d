/*
 * Tells a numeric port from a service name by its characters alone and looks mail service names up
 * in a small table. The implicit TLS check uses both: it parses first and turns to the table where
 * the parsed number is 0.
 */
#include "platform/port_text.h"

#include <algorithm>

#include "platform/ascii.h"

namespace tessiva::platform {

namespace {

// The one list of mail service names.
struct KnownService {
  std::string_view name;
  std::uint16_t port;
};
constexpr KnownService kKnownServices[] = {
    {"smtp", 25}, {"submission", 587}, {"submissions", 465}, {"smtps", 465}, {"ssmtp", 465}};
constexpr std::uint16_t kImplicitTlsPort = 465;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsServiceNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
}

}  // namespace

PortText ParsePortText(std::string_view text) {
  if (text.empty()) return {};
  if (std::all_of(text.begin(), text.end(), IsDigit)) {
    // The length limit keeps the sum small: five digits give at most 99999, which the range check
    // then refuses. Leading zeros count, so "00025" is 25 but "000025" is invalid.
    if (text.size() > 5) return {};
    unsigned value = 0;
    for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return {};
    return {true, static_cast<std::uint16_t>(value)};
  }
  if (!std::all_of(text.begin(), text.end(), IsServiceNameChar)) return {};
  return {true, 0};
}

std::uint16_t KnownServicePort(std::string_view name) {
  for (const KnownService& known : kKnownServices) {
    if (EqualsNoCaseAscii(name, known.name)) return known.port;
  }
  return 0;
}

bool IsImplicitTlsPort(std::string_view port) {
  const PortText parsed = ParsePortText(port);
  if (!parsed.valid) return false;
  // "SMTPS" parses to 0 and the table gives 465, so true; an unknown name gives 0, so false.
  return (parsed.number != 0 ? parsed.number : KnownServicePort(port)) == kImplicitTlsPort;
}

}  // namespace tessiva::platform
