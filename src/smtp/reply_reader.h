// The reply reader: the server's bytes in, in whatever pieces they come;
// reply lines and whole replies out. It knows nothing of sockets or of the
// client's states, so every way of splitting a reply can be tried on it.
//
//   std::span<char> room = reader.Room();
//   reader.Commit(socket.Receive(room.data(), room.size()));
//   while (reader.Next() == ReplyReader::Result::kLine) {
//     use reader.Line(); once reader.Line().continued is false,
//     reader.Reply() holds the whole reply
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

struct ReplyCode {
  std::int32_t value;
  std::size_t end;     // position of the first character after the digits
  std::size_t digits;  // how many digits there were
};

// The decimal digits at the very start of the line (0 when there are
// none): nothing is skipped before them, neither blanks nor a sign. A
// server's long run of digits saturates instead of overflowing.
ReplyCode ParseReplyCode(std::string_view text);

// Whether a line begins with a reply code as SMTP has it: at its first
// byte, exactly three digits from 200 to 599, then a blank,
// a "-" or the end of the line. "abc", "", "000", "0250", "250x" and
// "199 x" do not: taken for a code they could pass for success.
bool HasReplyCode(std::string_view text, const ReplyCode& code);

// The server's text as it may be shown: control characters other than the
// tab, and DEL, as "\x1b" and the like, so that a reply cannot move the
// cursor or retitle the terminal of whoever reads an error.
std::string ShownReplyText(std::string_view text);

struct ReplyLine {
  std::string_view text;  // without its CR LF; a NUL byte is part of it
  std::int32_t code = 0;  // ParseReplyCode's value
  bool continued = false;  // a "-" follows the code: more lines of the reply come
};

// One whole reply: its lines in order, and the code of its last line,
// which is the one that decides.
class SmtpReply {
 public:
  std::int32_t Code() const { return code_; }
  std::size_t LineCount() const { return ends_.size(); }
  std::string_view Line(std::size_t index) const;
  // The lines as copies.
  std::vector<std::string> Lines() const;
  // Bytes the reply took on the wire, its lines' CR LF included.
  std::size_t WireSize() const { return text_.size() + 2 * ends_.size(); }

 private:
  friend class ReplyReader;
  void Clear();
  void Append(std::string_view line, std::int32_t code);

  // The lines back to back, and where each ends: no allocation per line
  // once the reader has seen a reply of this size.
  std::string text_;
  std::vector<std::size_t> ends_;
  std::int32_t code_ = 0;
};

class ReplyReader {
 public:
  // What the reader holds at most: a line and its CR LF must fit.
  static constexpr std::size_t kBufferSize = 4096;
  static constexpr std::size_t kMaxLineLength = kBufferSize - 2;
  // A reply that goes on beyond this is no reply a client can keep whole.
  static constexpr std::size_t kMaxReplySize = 64 * 1024;

  // Free room behind the bytes held, for received bytes; Commit then
  // counts what was written there. Room moves the unread bytes to the
  // front first, which ends the life of the last Line().
  std::span<char> Room();
  void Commit(std::size_t count);
  // Copies as much of `bytes` as there is room for; returns the count taken.
  std::size_t Feed(std::string_view bytes);

  enum class Result {
    kNeedMore,      // no whole line is held
    kLine,          // Line() is the next line
    kLineTooLong,   // the buffer is full and holds no line end
    kReplyTooLong,  // the reply has passed kMaxReplySize
    kInvalidLine,   // Line() has no reply code, or not the code of the lines before it
  };
  // Takes the next line. The line end is looked for in every byte held. On
  // either too-long result and on an invalid line everything held is
  // dropped: the stream can no longer be read as replies. An invalid line
  // stays readable as Line(), and Reply() holds the lines of its reply
  // before it.
  Result Next();

  // The line taken last (valid until Room, Feed or Clear).
  const ReplyLine& Line() const { return line_; }
  // The reply the last line belongs to, its lines up to that one: the
  // whole reply once that line is not continued.
  const SmtpReply& Reply() const { return reply_; }
  // Bytes held behind the line taken last.
  bool HasUnread() const { return start_ < count_; }

  // Drops everything held, for a new connection.
  void Clear();

 private:
  std::array<char, kBufferSize> buffer_{};
  std::size_t start_ = 0;  // the unread bytes are buffer_[start_, count_)
  std::size_t count_ = 0;
  ReplyLine line_;
  SmtpReply reply_;
  bool reply_complete_ = true;  // the next line begins a new reply
};

}  // namespace tessiva::smtp
