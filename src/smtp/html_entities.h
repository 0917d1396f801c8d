// Character references in HTML text ("&amp;", "&#252;", "&#xFC;"), decoded
// to UTF-8 for the plain-text part and for the file names of images. Only
// the names mail programs commonly write are known (amp, lt, gt, quot,
// apos, nbsp); any other "&" stays as it is written, as a browser shows an
// unknown one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::smtp {

// The reference at `at` (which holds "&"): appends its character to `out`
// and returns how many bytes it took ("&amp;" 5, "&amp" without its ";" 4);
// 0 when there is none and nothing was appended. A number that names no
// character (0, a surrogate, past U+10FFFF) gives U+FFFD, as a browser
// shows it.
std::size_t DecodeHtmlEntityAt(std::string_view text, std::size_t at, std::string& out);

// Every reference of `text` decoded.
std::string DecodeHtmlEntities(std::string_view text);

// A code point as UTF-8.
void AppendUtf8(char32_t code, std::string& out);

}  // namespace tessiva::smtp
