#include "smtp/reply_reader.h"

#include <algorithm>
#include <cstring>

namespace tessiva::smtp {

ReplyCode ParseReplyCode(std::string_view text) {
  // The code is the line's first bytes: a blank, a sign or a line break
  // before it makes the line no reply (" 250 ok" after a refused ".").
  constexpr std::int32_t kLimit = 100'000'000;
  std::int32_t value = 0;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < kLimit) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return {value, pos, pos};
}

bool HasReplyCode(std::string_view text, const ReplyCode& code) {
  if (code.digits != 3 || code.value < 200 || code.value > 599) return false;
  if (code.end == text.size()) return true;
  const char after = text[code.end];
  return after == ' ' || after == '\t' || after == '-';
}

std::string ShownReplyText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

// ---- SmtpReply ------------------------------------------------------------

std::string_view SmtpReply::Line(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::vector<std::string> SmtpReply::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(ends_.size());
  for (std::size_t i = 0; i < ends_.size(); ++i) lines.emplace_back(Line(i));
  return lines;
}

void SmtpReply::Clear() {
  text_.clear();  // the capacity stays, for the next reply
  ends_.clear();
  code_ = 0;
}

void SmtpReply::Append(std::string_view line, std::int32_t code) {
  text_.append(line);
  ends_.push_back(text_.size());
  code_ = code;
}

// ---- ReplyReader ------------------------------------------------------------

std::span<char> ReplyReader::Room() {
  // Lines taken leave the buffer all at once, rather than one move of the
  // rest per line.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, count_ - start_);
    count_ -= start_;
    start_ = 0;
  }
  return {buffer_.data() + count_, buffer_.size() - count_};
}

void ReplyReader::Commit(std::size_t count) { count_ += std::min(count, buffer_.size() - count_); }

std::size_t ReplyReader::Feed(std::string_view bytes) {
  const std::span<char> room = Room();
  const std::size_t taken = std::min(bytes.size(), room.size());
  std::memcpy(room.data(), bytes.data(), taken);
  Commit(taken);
  return taken;
}

ReplyReader::Result ReplyReader::Next() {
  const std::string_view held(buffer_.data() + start_, count_ - start_);
  const std::size_t line_end = held.find("\r\n");
  if (line_end == std::string_view::npos) {
    if (held.size() < buffer_.size()) return Result::kNeedMore;
    // A line that fills the whole buffer cannot be taken: rather than
    // stall, the reader gives up on the stream.
    Clear();
    return Result::kLineTooLong;
  }

  const std::string_view text = held.substr(0, line_end);
  if (reply_complete_) reply_.Clear();
  if (reply_.WireSize() + text.size() + 2 > kMaxReplySize) {
    // A server that never ends its reply would otherwise keep the client
    // taking lines, and memory, for ever.
    Clear();
    return Result::kReplyTooLong;
  }
  start_ += line_end + 2;
  if (start_ == count_) start_ = count_ = 0;  // the bytes stay where they are until new ones come

  const ReplyCode code = ParseReplyCode(text);
  line_.text = text;
  line_.code = code.value;
  // Every line of a reply carries its code: "554-no" and then "250 ok" is
  // no acceptance.
  if (!HasReplyCode(text, code) || (!reply_complete_ && code.value != reply_.Code())) {
    line_.continued = false;
    start_ = count_ = 0;  // the bytes stay where they are: Line() still reads them
    reply_complete_ = true;
    return Result::kInvalidLine;
  }
  line_.continued = code.end < text.size() && text[code.end] == '-';
  reply_.Append(text, code.value);
  reply_complete_ = !line_.continued;
  return Result::kLine;
}

void ReplyReader::Clear() {
  start_ = count_ = 0;
  line_ = {};
  reply_.Clear();
  reply_complete_ = true;
}

}  // namespace tessiva::smtp
