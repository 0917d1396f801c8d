#include "smtp/header_folder.h"

#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

HeaderFolder::HeaderFolder(std::string_view field_name) : field_name_(field_name), line_(field_name) {
  line_ += ':';
}

std::size_t HeaderFolder::RoomAfter(std::string_view blank) const {
  const std::size_t used = line_.size() + blank.size();
  return used >= kFoldedLineLength ? 0 : kFoldedLineLength - used;
}

bool HeaderFolder::Fits(std::size_t length) const { return line_.size() + length <= kFoldedLineLength; }

void HeaderFolder::NewLine() {
  lines_.push_back(std::move(line_));
  line_.clear();
  line_holds_token_ = false;
}

void HeaderFolder::Put(std::string_view blank, std::string_view token) {
  // A fold before nothing would leave a line of blanks, which readers may
  // take for the end of the header.
  if (line_holds_token_ && !blank.empty() && !token.empty() && !Fits(blank.size() + token.size())) NewLine();
  line_ += blank;
  line_ += token;
  line_holds_token_ = true;
}

void HeaderFolder::PutEncoded(std::string_view blank, std::string_view text, std::string_view charset,
                              EncodedWordContext context, std::string_view prefix, std::string_view suffix) {
  EncodedWordWriter words(text, charset, context);
  if (words.Done()) {
    Put(blank, std::string(prefix) + std::string(suffix));
    return;
  }
  std::string_view separator = blank;
  std::string_view lead = prefix;
  while (!words.Done()) {
    // The suffix may follow any word: each leaves room for it.
    const std::size_t frame = lead.size() + suffix.size();
    const std::size_t shortest = words.NextMinimumLength();
    if (line_holds_token_ && !separator.empty() && RoomAfter(separator) < shortest + frame) NewLine();
    const std::size_t room = RoomAfter(separator);
    // Where no fold can help (a very long field name), the shortest word
    // goes all the same and the line passes 78.
    const std::size_t word_room = room > frame + shortest ? room - frame : shortest;
    line_ += separator;
    line_ += lead;
    words.AppendNext(word_room, line_);
    line_holds_token_ = true;
    separator = " ";
    lead = {};
  }
  line_ += suffix;
}

void HeaderFolder::Fold(std::string_view blank) {
  if (!line_holds_token_) return;
  NewLine();
  line_ += blank;
}

std::vector<std::string> HeaderFolder::TakeLines() {
  NewLine();
  for (const std::string& line : lines_) {
    // The last guard: the encoders encode or refuse line breaks before.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw SmtpException("Header field " + field_name_ + " contains a line break: refused");
    if (line.size() > kLineLengthLimit) {
      throw UnfoldableHeaderLine("Header field " + field_name_ + " has a line of " + std::to_string(line.size()) +
                                     " characters that cannot be folded (at most " +
                                     std::to_string(kLineLengthLimit) + ")",
                                 line.size());
    }
  }
  return std::move(lines_);
}

}  // namespace tessiva::smtp
