// The DATA stream of one message as the wire carries it: every line with
// its CR LF, a leading "." doubled, written into whatever buffer the caller
// gives, in pieces of any size. The source does no I/O; the lines come from
// the client that composed the message (MessageLines), one by one where a
// hook of the client's sees them, many at a time where none does. The
// final "." is no part of it, nor of the count of bytes (message_size.h):
// what SIZE states is what MessageBytes reaches at the end.
//
//   MessageSource source(lines);
//   while (!source.Finished()) send(buffer, source.Fill(buffer));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessiva::smtp {

// Lines many at a time, each ready for the wire.
struct LinesInBulk {
  std::size_t Chars = 0;
  std::int32_t Count = 0;
};

class MessageLines {
 public:
  // A line, stuffed or not, takes at most this much room with its zero.
  static constexpr std::size_t kLineRoom = 1024;

  // The next line of the data, as it stands before dot-stuffing, as
  // zero-terminated text in a buffer of the supplier's that holds kLineRoom
  // bytes and stays as it is until the next call; `Length` is set to its
  // length. Null once the data is over. The source doubles a leading "."
  // in place, so a line leaves room for that. Raises for a line that
  // cannot go.
  virtual char* NextLine(std::size_t& Length) = 0;
  // Whole lines many at a time, each with its CR LF and stuffed where it
  // must be, written into `Room` (at least kBulkRoom bytes). Nothing (the
  // default) lets NextLine give the next line.
  virtual LinesInBulk NextLinesInBulk(std::span<char> Room);
  // Whether every line is to be shown (ShowLine), however it was made.
  virtual bool ShowsLines() const;
  // A line as it goes, stuffed, without its CR LF.
  virtual void ShowLine(std::string_view Line);

  // The room NextLinesInBulk is given: the longest line and its CR LF.
  static constexpr std::size_t kBulkRoom = kLineRoom + 1;

 protected:
  ~MessageLines() = default;
};

class MessageSource {
 public:
  explicit MessageSource(MessageLines& Lines) : lines_(Lines) {}
  MessageSource(const MessageSource&) = delete;
  MessageSource& operator=(const MessageSource&) = delete;

  // Writes the next bytes of the stream into `Out`, from its start: as many
  // as fit, fewer only where the data ends. Returns the count. What a
  // supplier or a hook raises goes on; the source is spent then.
  std::size_t Fill(std::span<char> Out);
  // Every byte of the data has been handed out.
  bool Finished() const { return ended_ && pending_.empty() && line_end_left_ == 0; }

  // Handed out so far: the bytes as SIZE counts them (no stuffing dots),
  // and as they go on the wire.
  std::uint64_t MessageBytes() const { return message_bytes_; }
  std::uint64_t WireBytes() const { return wire_bytes_; }
  // Of those, the lines that came many at a time, and in how many runs.
  std::uint64_t BulkLines() const { return bulk_lines_; }
  std::uint64_t BulkRuns() const { return bulk_runs_; }

 private:
  // Takes the next line from the supplier into pending_; false at the end.
  bool TakeLine();
  void ShowBulk(std::string_view Lines);

  MessageLines& lines_;
  // The rest of the line being handed out (in the supplier's buffer), and
  // how much of its CR LF is still to follow.
  std::string_view pending_;
  std::size_t line_end_left_ = 0;
  bool ended_ = false;
  std::uint64_t message_bytes_ = 0;
  std::uint64_t wire_bytes_ = 0;
  std::uint64_t bulk_lines_ = 0;
  std::uint64_t bulk_runs_ = 0;
};

}  // namespace tessiva::smtp
