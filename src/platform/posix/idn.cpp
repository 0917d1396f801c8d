#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "platform/idn.h"

namespace tessiva::platform {

std::optional<std::string> ToAsciiDomainBySystem(std::string_view utf8) {
  const std::string input(utf8);  // the library wants it ended by a NUL
  char* output = nullptr;
  // UTS 46 non-transitional ("ß" stays "ß", as IDNA 2008 has it), the
  // input brought to NFC first, as a user's keyboard may not give it.
  const int result = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (result != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

}  // namespace tessiva::platform
