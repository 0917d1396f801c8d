// The plain-text alternative of an HTML text, as a reader would see it in a
// browser, for the readers that show no HTML: tags dropped, the contents of
// script, style and title dropped, block elements as line breaks (p and
// h1 to h6 with an empty line around them, as the margins a browser gives
// them), a link as "text <url>", character references decoded, and blanks
// collapsed as a browser collapses them (outside <pre>). Lines end in a
// bare LF; the message's writer makes them CR LF.
#pragma once

#include <string>
#include <string_view>

namespace tessiva::smtp {

// `html` in UTF-8 (or any ASCII-compatible charset: only ASCII bytes are
// read, and the rest copied as they are); the text is in the same charset,
// with references to characters beyond ASCII as UTF-8.
std::string HtmlToPlainText(std::string_view html);

}  // namespace tessiva::smtp
