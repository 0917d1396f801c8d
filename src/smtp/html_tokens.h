// HTML read as a browser's tokenizer reads it, as far as the message
// needs: text, start and end tags with their attributes, and what holds
// nothing to show (comments, doctypes, the contents of script, style and
// title). Each token keeps where it stands in the text, so that an
// attribute's value can be replaced in place and everything else stays
// byte for byte. A "<" that cannot open a tag ("a < b") is text, as in a
// browser; a tag the text ends inside is dropped with what follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

struct HtmlAttribute {
  std::string name;          // in lower case
  std::string_view value;    // as written, quotes not included; empty when there is none
  std::size_t value_at = 0;  // where the value begins in the text
};

enum class HtmlTokenKind { kText, kStartTag, kEndTag, kHidden };

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::kText;
  std::string_view text;  // the token's bytes, "<" to ">" for a tag
  std::string name;       // a tag's name, in lower case
  std::vector<HtmlAttribute> attributes;

  // The value of the first attribute of that name (browsers ignore the
  // others); nullptr when there is none.
  const HtmlAttribute* Attribute(std::string_view lower_case_name) const;
};

class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view html) : html_(html) {}

  // The next token; false at the end of the text.
  bool Next(HtmlToken& token);

  // Where the token Next gave last begins.
  std::size_t Position(const HtmlToken& token) const {
    return static_cast<std::size_t>(token.text.data() - html_.data());
  }

 private:
  bool ReadTag(HtmlToken& token);
  void ReadRawText(HtmlToken& token);

  std::string_view html_;
  std::size_t at_ = 0;
  std::string raw_text_end_;  // "</script" after a script's start tag, until it is found
};

}  // namespace tessiva::smtp
