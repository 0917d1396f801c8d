// The plain text of an HTML text. From UTF-8 it is UTF-8 (character
// references included); it never begins or ends with a blank line. No tag
// leaves a "<" in it: in a text where every "<" opens a tag, there are no
// character references and no links (which put their URL in "<...>"), the
// text holds no "<" at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/idn.h"
#include "smtp/html_text.h"

namespace {

bool OpensTag(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return false;
  const char c = text[at + 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?';
}

// The input with every "&" and every "<" that opens no tag left out, and
// links made bold.
std::string OnlyTags(std::string_view html) {
  std::string tags;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '&') continue;
    if (html[i] == '<' && !OpensTag(html, i)) continue;
    tags += html[i];
    const bool link_tag = html[i] == '<' && i + 1 < html.size() && (html[i + 1] == 'a' || html[i + 1] == 'A');
    if (link_tag) {
      tags += 'b';
      ++i;
    }
  }
  return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = tessiva::smtp::HtmlToPlainText(html);
  if (tessiva::platform::IsValidUtf8(html)) FUZZ_CHECK(tessiva::platform::IsValidUtf8(text));
  FUZZ_CHECK(text.empty() || (text.front() != '\n' && text.back() != '\n'));

  const std::string tags = OnlyTags(html);
  FUZZ_CHECK(tessiva::smtp::HtmlToPlainText(tags).find('<') == std::string::npos);
  return 0;
}
