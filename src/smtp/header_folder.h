// The physical lines of one header field (RFC 5322 2.2.3). Tokens are laid
// out greedily: a token stays on the current line while the line keeps
// within 78 characters; otherwise the blank before it begins a new line.
// Folding only puts a line break before a blank that is already there, so
// unfolding gives back the text as it was put.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/encoded_word.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

// RFC 5322: a line SHOULD hold at most 78 characters and MUST hold at most
// 998, each without its CR LF.
constexpr std::size_t kFoldedLineLength = 78;
constexpr std::size_t kLineLengthLimit = 998;

// A header line that no fold can bring within 998 characters: a piece of
// the value without a blank, such as a very long address.
class UnfoldableHeaderLine : public SmtpException {
 public:
  UnfoldableHeaderLine(const std::string& text, std::size_t length) : SmtpException(text), length_(length) {}
  std::size_t Length() const { return length_; }

 private:
  std::size_t length_;
};

class HeaderFolder {
 public:
  // The first line begins "Name:". No fold comes before the first token, so
  // the value starts on the field's own line.
  explicit HeaderFolder(std::string_view field_name);

  // `blank` then `token`; a fold before `blank` when the token would pass
  // 78 characters, neither is empty and the line already holds a token.
  // Otherwise the line grows past 78.
  void Put(std::string_view blank, std::string_view token);
  // The encoded words of `text`: the first after `blank` and `prefix`, the
  // others after one space each, `suffix` after the last; each word as long
  // as its line leaves room for.
  void PutEncoded(std::string_view blank, std::string_view text, std::string_view charset,
                  EncodedWordContext context, std::string_view prefix = {}, std::string_view suffix = {});
  // Begins a new line with `blank`, unless the current line holds no token
  // yet; a token must follow (Put with an empty blank).
  void Fold(std::string_view blank);

  // Whether `length` more characters fit on the current line within 78.
  bool Fits(std::size_t length) const;

  // The lines, without CR LF. Raises UnfoldableHeaderLine when one is
  // longer than 998 characters (the value has a piece that no fold can
  // divide), SmtpException when one holds a CR, an LF or a zero byte.
  std::vector<std::string> TakeLines();

 private:
  void NewLine();
  std::size_t RoomAfter(std::string_view blank) const;

  std::string field_name_;
  std::vector<std::string> lines_;
  std::string line_;
  bool line_holds_token_ = false;
};

}  // namespace tessiva::smtp
