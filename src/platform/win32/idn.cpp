#include <windows.h>

#include <winnls.h>

#include <algorithm>
#include <string>

#include "platform/idn.h"

namespace tessiva::platform {

std::optional<std::string> ToAsciiDomainBySystem(std::string_view utf8) {
  if (utf8.size() > 1024) return std::nullopt;  // far past any domain; keeps the sizes in int
  const int input_size = static_cast<int>(utf8.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), input_size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), input_size, wide.data(), wide_size);

  // IdnToAscii may follow IDNA 2003 (Wine's does), which maps the four
  // characters IDNA 2008 keeps to others: "faß.de" becomes "fass.de", a
  // domain of someone else's. A domain that holds one is refused rather
  // than sent elsewhere: sharp s (small and capital), final sigma, the
  // zero-width non-joiner and joiner.
  if (std::any_of(wide.begin(), wide.end(),
                  [](wchar_t c) { return c == 0x00df || c == 0x1e9e || c == 0x03c2 || c == 0x200c || c == 0x200d; })) {
    return std::nullopt;
  }

  // No flags: unassigned code points refused, letters beyond STD3's
  // hostname rules left to the server, as libidn2 does without them.
  const int ascii_size = IdnToAscii(0, wide.data(), wide_size, nullptr, 0);
  if (ascii_size <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(ascii_size), L'\0');
  if (IdnToAscii(0, wide.data(), wide_size, ascii.data(), ascii_size) != ascii_size) return std::nullopt;
  if (!std::all_of(ascii.begin(), ascii.end(), [](wchar_t c) { return c > 0 && c < 0x80; })) return std::nullopt;
  return std::string(ascii.begin(), ascii.end());
}

}  // namespace tessiva::platform
