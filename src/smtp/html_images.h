// The images an HTML text shows that go into the message with it: the
// src of every <img> that names a file relative to the HTML file, or a
// part already named by "cid:". Everything else is left to the reader's
// program: a URL with a scheme (http:, https:, data:, file:, ...), a
// path from the root ("/...", "\\...", "//host/...") or a drive ("C:"),
// and a path that climbs out of the HTML file's folder (".."). So an
// HTML file can only bring along what lies beside it or below, never an
// arbitrary file of the sender's: the HTML may come from someone else.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

struct HtmlImageReference {
  std::size_t position = 0;  // where the src value begins in the HTML, quotes not included
  std::size_t length = 0;    // its bytes as written
  std::string value;         // as it reads: character references decoded
  bool content_id = false;   // "cid:..." (in any case): a part the message has already
  bool operator==(const HtmlImageReference&) const = default;
};

// The references in the order they stand. One in a comment or a script is
// none.
std::vector<HtmlImageReference> FindImageReferences(std::string_view html);

// The HTML with the src of the given references (as FindImageReferences
// gave them for this text) replaced by what `replacement` gives, written as
// it is; a reference it gives nothing for stays. The given references are
// in order and do not overlap.
std::string RewriteImageReferences(
    std::string_view html, const std::vector<HtmlImageReference>& references,
    const std::function<std::optional<std::string>(const HtmlImageReference&)>& replacement);

}  // namespace tessiva::smtp
