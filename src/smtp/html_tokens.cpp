#include "smtp/html_tokens.h"

#include <algorithm>

#include "platform/ascii.h"

namespace tessiva::smtp {

namespace {

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where `needle` (in lower case) first stands in `text` at or after
// `from`, in any case; npos when nowhere.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                                 needle.end(), [](char a, char b) { return platform::LowerAscii(a) == b; });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// Elements whose contents are never shown as text and hold no tags.
bool IsRawTextElement(std::string_view name) { return name == "script" || name == "style" || name == "title"; }

}  // namespace

const HtmlAttribute* HtmlToken::Attribute(std::string_view lower_case_name) const {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [&](const HtmlAttribute& attribute) { return attribute.name == lower_case_name; });
  return found == attributes.end() ? nullptr : &*found;
}

bool HtmlTokenizer::Next(HtmlToken& token) {
  token = HtmlToken{};
  if (at_ >= html_.size()) return false;
  if (!raw_text_end_.empty()) {
    ReadRawText(token);
    return true;
  }
  if (html_[at_] == '<' && ReadTag(token)) return true;
  // Text up to the next "<" that may open a tag; a "<" that cannot is text.
  std::size_t end = at_ + 1;
  while (end < html_.size()) {
    end = html_.find('<', end);
    if (end == std::string_view::npos) {
      end = html_.size();
      break;
    }
    const char after = end + 1 < html_.size() ? html_[end + 1] : '\0';
    if (IsAsciiLetter(after) || after == '/' || after == '!' || after == '?') break;
    ++end;
  }
  token.kind = HtmlTokenKind::kText;
  token.text = html_.substr(at_, end - at_);
  at_ = end;
  return true;
}

void HtmlTokenizer::ReadRawText(HtmlToken& token) {
  std::size_t end = FindNoCase(html_, raw_text_end_, at_);
  if (end == std::string_view::npos) end = html_.size();
  token.kind = HtmlTokenKind::kHidden;
  token.text = html_.substr(at_, end - at_);
  at_ = end;
  raw_text_end_.clear();
  if (token.text.empty()) Next(token);  // the end tag follows at once
}

bool HtmlTokenizer::ReadTag(HtmlToken& token) {
  const std::size_t start = at_;
  const char after = start + 1 < html_.size() ? html_[start + 1] : '\0';
  const auto hidden_until = [&](std::string_view end_mark, std::size_t from) {
    std::size_t end = html_.find(end_mark, from);
    end = end == std::string_view::npos ? html_.size() : end + end_mark.size();
    token.kind = HtmlTokenKind::kHidden;
    token.text = html_.substr(start, end - start);
    at_ = end;
    return true;
  };
  if (html_.compare(start, 4, "<!--") == 0) return hidden_until("-->", start + 4);
  if (after == '!' || after == '?') return hidden_until(">", start + 2);
  const bool end_tag = after == '/';
  std::size_t i = start + (end_tag ? 2 : 1);
  if (i >= html_.size() || !IsAsciiLetter(html_[i])) {
    // "</" without a letter is a comment to the browser; "<" alone, text.
    if (end_tag) return hidden_until(">", i);
    return false;
  }
  const std::size_t name_at = i;
  while (i < html_.size() && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>') ++i;
  token.name = platform::LowerAscii(html_.substr(name_at, i - name_at));
  token.kind = end_tag ? HtmlTokenKind::kEndTag : HtmlTokenKind::kStartTag;

  while (true) {
    while (i < html_.size() && (IsHtmlSpace(html_[i]) || html_[i] == '/')) ++i;
    if (i >= html_.size()) {
      // The text ends inside the tag: a browser shows nothing of it.
      token.kind = HtmlTokenKind::kHidden;
      token.attributes.clear();
      break;
    }
    if (html_[i] == '>') {
      ++i;
      break;
    }
    const std::size_t attribute_at = i++;  // a first "=" belongs to the name
    while (i < html_.size() && !IsHtmlSpace(html_[i]) && html_[i] != '/' && html_[i] != '>' && html_[i] != '=') ++i;
    HtmlAttribute attribute;
    attribute.name = platform::LowerAscii(html_.substr(attribute_at, i - attribute_at));
    std::size_t j = i;
    while (j < html_.size() && IsHtmlSpace(html_[j])) ++j;
    if (j < html_.size() && html_[j] == '=') {
      ++j;
      while (j < html_.size() && IsHtmlSpace(html_[j])) ++j;
      std::size_t value_end = j;
      if (j < html_.size() && (html_[j] == '"' || html_[j] == '\'')) {
        const std::size_t close = html_.find(html_[j], j + 1);
        attribute.value_at = j + 1;
        value_end = close == std::string_view::npos ? html_.size() : close;
        i = close == std::string_view::npos ? html_.size() : close + 1;
      } else {
        while (value_end < html_.size() && !IsHtmlSpace(html_[value_end]) && html_[value_end] != '>') ++value_end;
        attribute.value_at = j;
        i = value_end;
      }
      attribute.value = html_.substr(attribute.value_at, value_end - attribute.value_at);
    }
    token.attributes.push_back(std::move(attribute));
  }
  token.text = html_.substr(start, i - start);
  at_ = i;
  if (token.kind == HtmlTokenKind::kStartTag && IsRawTextElement(token.name)) raw_text_end_ = "</" + token.name;
  return true;
}

}  // namespace tessiva::smtp
