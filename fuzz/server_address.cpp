// A HOST value, as /HOST gives it, through the settings gathering; and
// any text through the port check that the socket uses too. A port is
// valid as one to five digits for 1 to 65535 (that number) or as a service
// name of ASCII letters, digits, "-" and "_" (number 0). The value is
// "name", "name:port", "[address]" or "[address]:port", or an address with
// several colons and no brackets: where it reads as one of them with a
// non-empty name and a valid port, the settings hold that name and port
// and no problem; where it does not, the one problem names the value; a
// line break is refused before anything else. A value with ";" is a list
// of such values, tried in order: up to its first empty item, each item
// without the blanks and tabs around it (one of blanks alone stays); the
// first item is the server, the rest the further ones, and the first item
// that is no address is the one problem; no item at all, "Servername
// fehlt".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/settings.h"
#include "fuzz_check.h"
#include "platform/port_text.h"

namespace {

using namespace tessiva::frontend;
using tessiva::platform::ParsePortText;
using tessiva::platform::PortText;

PortText ExpectedPort(std::string_view text) {
  bool digits = !text.empty();
  bool name = !text.empty();
  unsigned long value = 0;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    digits = digits && digit;
    name = name && (digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
    if (digit && value <= 65535) value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (digits) {
    if (text.size() > 5 || value == 0 || value > 65535) return {};
    return {true, static_cast<std::uint16_t>(value)};
  }
  return {name, 0};
}

struct Address {
  std::string host;
  std::string port;
};

// The name and the port the value stands for, if it is one.
std::optional<Address> ExpectedAddress(std::string_view value) {
  Address address{std::string(value), "smtp"};
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = value.substr(1, close - 1);
    const std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      address.port = after.substr(1);
    }
  } else if (const std::size_t colon = value.find(':');
             colon != std::string_view::npos && value.rfind(':') == colon) {
    address.host = value.substr(0, colon);
    address.port = value.substr(colon + 1);
  }
  if (address.host.empty() || !ExpectedPort(address.port).valid) return std::nullopt;
  return address;
}

// The items of a HOST list.
std::vector<std::string> ExpectedItems(std::string_view value) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t end = value.find(';');
    std::string_view item = value.substr(0, end);
    if (item.empty()) break;
    const std::size_t first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    items.emplace_back(item);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return items;
}

void CheckPort(std::string_view text) {
  const PortText port = ParsePortText(text);
  const PortText expected = ExpectedPort(text);
  FUZZ_CHECK(port.valid == expected.valid);
  FUZZ_CHECK(port.number == (port.valid ? expected.number : 0));
}

class NoFiles final : public SettingFiles {
 public:
  std::optional<std::string> Text(const std::string&) const override { return std::nullopt; }
  std::string StandardInput() const override { return {}; }
  FileAccess Access(const std::string&) const override { return FileAccess::kMissing; }
  CaFileState CaFile(const std::string&) const override { return CaFileState::kMissing; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckPort(input);
  if (const std::size_t colon = input.rfind(':'); colon != std::string_view::npos) CheckPort(input.substr(colon + 1));

  // An argument ends at a NUL byte; the value is the option's, its quotes
  // gone.
  const CommandLine line("/opt/tessiva/tessiva",
                         {"/TO=a@example.com", "/REPLYTO=me@example.com", "/HOST=" + std::string(input.substr(0, input.find('\0')))});
  std::string value;
  FUZZ_CHECK(FindOption(line, "/HOST", value));
  const GatheredSettings gathered = GatherSettings(line, NoFiles());
  const Settings& s = gathered.settings;
  FUZZ_CHECK(!gathered.read_error);

  using Problems = std::vector<SettingsProblem>;
  if (value.find_first_of("\r\n") != std::string::npos) {
    FUZZ_CHECK(gathered.problems == (Problems{{kExitUsage, "Die Option /HOST enthält einen Zeilenumbruch"}}));
    FUZZ_CHECK(s.host == "localhost" && s.port == "smtp");
    return 0;
  }
  if (value.find(';') != std::string::npos) {
    const std::vector<std::string> items = ExpectedItems(value);
    if (items.empty()) {
      FUZZ_CHECK(gathered.problems == (Problems{{kExitUsage, "Servername fehlt"}}));
      return 0;
    }
    std::vector<Address> addresses;
    for (const std::string& item : items) {
      const std::optional<Address> address = ExpectedAddress(item);
      if (!address) {
        FUZZ_CHECK(gathered.problems == (Problems{{kExitUsage, "Ungültige Serverangabe " + item}}));
        return 0;
      }
      addresses.push_back(*address);
    }
    FUZZ_CHECK(gathered.problems.empty());
    FUZZ_CHECK(s.host == addresses[0].host && s.port == addresses[0].port);
    FUZZ_CHECK(s.further_servers.size() == addresses.size() - 1);
    for (std::size_t i = 1; i < addresses.size(); ++i) {
      FUZZ_CHECK(s.further_servers[i - 1].first == addresses[i].host);
      FUZZ_CHECK(s.further_servers[i - 1].second == addresses[i].port);
    }
    return 0;
  }
  FUZZ_CHECK(s.further_servers.empty());
  if (const std::optional<Address> expected = ExpectedAddress(value)) {
    FUZZ_CHECK(gathered.problems.empty());
    FUZZ_CHECK(s.host == expected->host && s.port == expected->port);
    // What the socket will be given.
    FUZZ_CHECK(!s.host.empty());
    FUZZ_CHECK(ParsePortText(s.port).valid);
  } else if (value.empty()) {
    FUZZ_CHECK(gathered.problems == (Problems{{kExitUsage, "Servername fehlt"}}));
  } else {
    FUZZ_CHECK(gathered.problems == (Problems{{kExitUsage, "Ungültige Serverangabe " + value}}));
  }
  return 0;
}
