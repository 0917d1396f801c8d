#include "smtp/html_images.h"

#include <algorithm>

#include "platform/ascii.h"
#include "smtp/html_entities.h"
#include "smtp/html_tokens.h"

namespace tessiva::smtp {

namespace {

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986's scheme: a letter, then letters, digits, "+", "-", ".", up to
// a ":". A single letter before the ":" is a drive, which is refused the
// same way.
bool HasScheme(std::string_view value) {
  if (value.empty() || !IsAsciiLetter(value.front())) return false;
  for (const char c : value) {
    if (c == ':') return true;
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool ClimbsOut(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\?#", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    if (end == path.size() || path[end] == '?' || path[end] == '#') return false;
    start = end + 1;
  }
  return false;
}

std::string_view TrimHtmlSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<HtmlImageReference> FindImageReferences(std::string_view html) {
  std::vector<HtmlImageReference> references;
  HtmlTokenizer tokenizer(html);
  HtmlToken token;
  while (tokenizer.Next(token)) {
    if (token.kind != HtmlTokenKind::kStartTag || token.name != "img") continue;
    const HtmlAttribute* src = token.Attribute("src");
    if (src == nullptr) continue;
    // A browser ignores the blanks around a URL.
    const std::string value(TrimHtmlSpace(DecodeHtmlEntities(src->value)));
    if (value.empty()) continue;
    const bool content_id = platform::StartsWithNoCaseAscii(value, "cid:");
    if (!content_id) {
      if (HasScheme(value) || value.front() == '/' || value.front() == '\\' || value.front() == '#' ||
          value.front() == '?' || ClimbsOut(value)) {
        continue;
      }
    }
    references.push_back({src->value_at, src->value.size(), value, content_id});
  }
  return references;
}

std::string RewriteImageReferences(
    std::string_view html, const std::vector<HtmlImageReference>& references,
    const std::function<std::optional<std::string>(const HtmlImageReference&)>& replacement) {
  std::string rewritten;
  rewritten.reserve(html.size());
  std::size_t copied = 0;
  for (const HtmlImageReference& reference : references) {
    const std::optional<std::string> text = replacement(reference);
    if (!text) continue;
    rewritten.append(html.substr(copied, reference.position - copied));
    rewritten += *text;
    copied = reference.position + reference.length;
  }
  rewritten.append(html.substr(copied));
  return rewritten;
}

}  // namespace tessiva::smtp
