// The image references of an HTML text. Every reference found lies within
// the text, after the one before it, and and what stands there is its value as
// written; it names a file beside the HTML file (no scheme, no root, no
// "..") or a cid: part. Rewriting every reference with what stands there
// gives the text back byte for byte; rewriting each with a cid: URL leaves
// every byte outside the references as it was, and finds the same number
// of references again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/content_id.h"
#include "smtp/html_images.h"

namespace {

using tessiva::smtp::HtmlImageReference;

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "http:", "data:", "C:" and the like in front.
bool StartsWithScheme(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0 || !Letter(value.front())) return false;
  for (const char c : value.substr(0, colon)) {
    if (!Letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::vector<HtmlImageReference> references = tessiva::smtp::FindImageReferences(html);

  std::size_t end_of_last = 0;
  for (const HtmlImageReference& reference : references) {
    FUZZ_CHECK(reference.position >= end_of_last);
    FUZZ_CHECK(reference.position <= html.size() && reference.length <= html.size() - reference.position);
    end_of_last = reference.position + reference.length;
    FUZZ_CHECK(!reference.value.empty());
    if (!reference.content_id) {
      FUZZ_CHECK(reference.value.front() != '/' && reference.value.front() != '\\');
      FUZZ_CHECK(!StartsWithScheme(reference.value));
      FUZZ_CHECK(reference.value != ".." && reference.value.rfind("../", 0) != 0 &&
                 reference.value.rfind("..\\", 0) != 0);
    }
  }

  const auto as_written = [&](const HtmlImageReference& reference) -> std::optional<std::string> {
    return std::string(html.substr(reference.position, reference.length));
  };
  FUZZ_CHECK(tessiva::smtp::RewriteImageReferences(html, references, as_written) == html);

  std::size_t number = 0;
  const auto to_cid = [&](const HtmlImageReference&) -> std::optional<std::string> {
    return tessiva::smtp::ContentIdUrl(tessiva::smtp::ContentIdOf("<AbCd@example.com>", ++number));
  };
  const std::string rewritten = tessiva::smtp::RewriteImageReferences(html, references, to_cid);
  const std::vector<HtmlImageReference> again = tessiva::smtp::FindImageReferences(rewritten);
  FUZZ_CHECK(again.size() == references.size());
  std::size_t copied = 0;
  std::size_t shift = 0;
  for (std::size_t i = 0; i < references.size(); ++i) {
    const HtmlImageReference& old_reference = references[i];
    FUZZ_CHECK(rewritten.compare(copied + shift, old_reference.position - copied,
                                 html.substr(copied, old_reference.position - copied)) == 0);
    FUZZ_CHECK(again[i].content_id);
    FUZZ_CHECK(again[i].position == old_reference.position + shift);
    shift += again[i].length;
    shift -= old_reference.length;
    copied = old_reference.position + old_reference.length;
  }
  FUZZ_CHECK(std::string_view(rewritten).substr(copied + shift) == html.substr(copied));
  return 0;
}
