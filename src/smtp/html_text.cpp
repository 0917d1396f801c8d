#include "smtp/html_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "smtp/html_entities.h"
#include "smtp/html_tokens.h"

namespace tessiva::smtp {

namespace {

constexpr bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsParagraph(std::string_view name) { return IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6"}); }

bool IsBlock(std::string_view name) {
  return IsOneOf(name, {"div", "li", "ul", "ol", "tr", "table", "blockquote", "pre", "hr", "dl", "dt", "dd",
                        "section", "article", "header", "footer", "address", "form", "center"});
}

// The text as it is built: the lines so far, and a blank that is owed
// before the next visible character of the line.
class PlainText {
 public:
  void Space() { pending_space_ = true; }

  void Append(std::string_view visible) {
    if (visible.empty()) return;
    if (pending_space_ && !line_empty_) text_ += ' ';
    pending_space_ = false;
    line_empty_ = false;
    text_ += visible;
  }

  // A character as it is, blanks and line breaks too (inside <pre>).
  void AppendPreformatted(char c) {
    pending_space_ = false;
    if (c == '\r') return;  // a CR LF is one line break
    text_ += c;
    line_empty_ = c == '\n';
  }

  // <br>: a line break, however empty the line is.
  void Break() {
    text_ += '\n';
    line_empty_ = true;
    pending_space_ = false;
  }

  // A block's edge: the next text begins a line of its own.
  void EndLine() {
    if (!line_empty_) Break();
    pending_space_ = false;
  }

  // A paragraph's edge: an empty line between it and the text around it.
  void EndParagraph() {
    EndLine();
    if (!text_.empty() && text_.compare(text_.size() - std::min<std::size_t>(2, text_.size()), 2, "\n\n") != 0) {
      Break();
    }
  }

  std::size_t Size() const { return text_.size(); }
  std::string_view Since(std::size_t at) const { return std::string_view(text_).substr(at); }

  std::string Take() {
    // No empty lines or blanks at either end.
    const std::size_t first = text_.find_first_not_of('\n');
    if (first == std::string::npos) return {};
    const std::size_t last = text_.find_last_not_of('\n');
    return text_.substr(first, last - first + 1);
  }

 private:
  std::string text_;
  bool line_empty_ = true;
  bool pending_space_ = false;
};

// The URL as a browser reads it: references decoded, blanks and line
// breaks inside it dropped.
std::string UrlOf(std::string_view href) {
  std::string url = DecodeHtmlEntities(href);
  url.erase(std::remove_if(url.begin(), url.end(), IsHtmlSpace), url.end());
  return url;
}

void AppendText(std::string_view text, bool preformatted, PlainText& out) {
  std::string character;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '&') {
      character.clear();
      if (const std::size_t length = DecodeHtmlEntityAt(text, i, character)) {
        out.Append(character);  // a reference is never a blank to collapse: &nbsp; stays
        i += length;
        continue;
      }
    }
    if (preformatted) {
      out.AppendPreformatted(c);
    } else if (IsHtmlSpace(c)) {
      out.Space();
    } else {
      out.Append(text.substr(i, 1));
    }
    ++i;
  }
}

}  // namespace

std::string HtmlToPlainText(std::string_view html) {
  PlainText out;
  HtmlTokenizer tokenizer(html);
  HtmlToken token;
  int preformatted = 0;
  // The link being read: its URL and where its text began.
  std::optional<std::pair<std::string, std::size_t>> link;
  while (tokenizer.Next(token)) {
    switch (token.kind) {
      case HtmlTokenKind::kHidden:
        break;
      case HtmlTokenKind::kText:
        AppendText(token.text, preformatted > 0, out);
        break;
      case HtmlTokenKind::kStartTag:
      case HtmlTokenKind::kEndTag: {
        const bool start = token.kind == HtmlTokenKind::kStartTag;
        const std::string& name = token.name;
        if (name == "br") {
          out.Break();
        } else if (IsParagraph(name)) {
          out.EndParagraph();
        } else if (IsBlock(name)) {
          out.EndLine();
          if (name == "pre") preformatted = std::max(0, preformatted + (start ? 1 : -1));
        } else if (name == "td" || name == "th") {
          if (start) out.Space();  // cells side by side, apart
        } else if (name == "a" && start) {
          const HtmlAttribute* href = token.Attribute("href");
          link.reset();
          if (href != nullptr) link.emplace(UrlOf(href->value), out.Size());
        } else if (name == "a" && link) {
          const std::string& url = link->first;
          std::string_view text = out.Since(link->second);
          while (!text.empty() && IsHtmlSpace(text.front())) text.remove_prefix(1);
          // A link within the page, or one whose text is its URL already,
          // needs no URL after it.
          const bool shown = text == url || "mailto:" + std::string(text) == url;
          if (!url.empty() && url.front() != '#' && !shown) {
            out.Space();
            out.Append("<" + url + ">");
          }
          link.reset();
        }
        break;
      }
    }
  }
  return out.Take();
}

}  // namespace tessiva::smtp
