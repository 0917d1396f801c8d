// The browser's redirect to this machine: the fields of its query, which
// any local program may send. The input's first byte cuts it in two: the
// first part is a request target as it came, the second the values of a
// query built here.
//
// For any target: a value found is no longer than the target. For a
// built query ("/?" and name=value pairs, each value percent-encoded as a
// browser sends it, "+" for a blank in some): each name gives back the
// value it was first given, byte for byte; a name not in it gives none.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "oauth/grants.h"
#include "platform/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::size_t cut = input.TakeByte();
  const std::string_view raw = input.TakeText(cut);
  for (const char* name : {"code", "state", "error", ""}) {
    if (const auto value = tessiva::oauth::RedirectQueryValue(raw, name)) FUZZ_CHECK(value->Size() <= raw.size());
  }

  // name=value pairs: names of one letter, values up to the next 0xFF byte.
  std::string target = "/?";
  std::map<char, std::string> first;
  std::string_view rest = input.Rest();
  bool plus = false;
  while (rest.size() >= 2) {
    const char name = static_cast<char>('a' + static_cast<unsigned char>(rest[0]) % 26);
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find('\xFF'), rest.size());
    const std::string value(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::string encoded = tessiva::platform::PercentEncode(value);
    if (plus) {
      // A blank as "+", as forms write it.
      std::string with_plus;
      for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
          with_plus += '+';
          i += 2;
        } else {
          with_plus += encoded[i];
        }
      }
      encoded = with_plus;
    }
    plus = !plus;
    if (target.size() > 2) target += '&';
    target += std::string(1, name) + "=" + encoded;
    first.emplace(name, value);
  }
  for (char name = 'a'; name <= 'z'; ++name) {
    const auto value = tessiva::oauth::RedirectQueryValue(target, std::string_view(&name, 1));
    const auto expected = first.find(name);
    if (expected == first.end()) {
      FUZZ_CHECK(!value.has_value());
    } else {
      FUZZ_CHECK(value.has_value() && value->View() == expected->second);
    }
  }
  return 0;
}
