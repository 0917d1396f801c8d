// The reply reader on any bytes. The first bytes of the input pick how
// often the rest is repeated (so that a reply can pass 64 KiB) and the
// sizes and ways (Feed, or Room and Commit as the client reads) of the
// pieces it is fed in. Fed in those pieces, the reader gives the same lines
// and replies, and ends the same way, as fed whole. Both agree with the
// stream itself: each line is the bytes up to the next CR LF, never longer
// than kMaxLineLength, and where a line would be longer the reader says so
// and gives nothing more; a reply is the lines up to one that is not
// continued, never more than kMaxReplySize bytes on the wire, and where it
// would grow past that the reader says so; bytes stay unread exactly while
// more were fed than taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/reply_reader.h"

namespace {

using tessiva::smtp::ReplyReader;
using Result = ReplyReader::Result;

struct Line {
  std::string text;
  std::int32_t code;
  bool continued;
  bool operator==(const Line&) const = default;
};

struct Reply {
  std::int32_t code;
  std::vector<std::string> lines;
  bool operator==(const Reply&) const = default;
};

struct Taken {
  std::vector<Line> lines;
  std::vector<Reply> replies;
  Result end = Result::kNeedMore;
  bool operator==(const Taken&) const = default;
};

// One reading of the stream; checks what holds at every line.
class Reading {
 public:
  explicit Reading(std::string_view stream) : stream_(stream) {}

  // Gives the reader the stream's next bytes, at most `size` of them, by
  // Feed or through Room and Commit; false once the reader gave up.
  bool Give(std::size_t size, bool through_room) {
    const std::string_view piece = stream_.substr(fed_, size);
    std::size_t taken;
    if (through_room) {
      const std::span<char> room = reader_.Room();
      taken = std::min(piece.size(), room.size());
      std::memcpy(room.data(), piece.data(), taken);
      reader_.Commit(taken);
    } else {
      taken = reader_.Feed(piece);
    }
    // The reader has room whenever it holds no whole line.
    FUZZ_CHECK(taken > 0 || piece.empty());
    fed_ += taken;
    return Drain();
  }

  bool AllFed() const { return fed_ == stream_.size(); }
  const Taken& Outcome() const { return taken_; }

 private:
  bool Drain() {
    for (;;) {
      const ReplyReader::Result result = reader_.Next();
      if (result == Result::kNeedMore) return true;
      if (result != Result::kLine) {
        CheckEnd(result);
        taken_.end = result;  // the client drops the connection here
        return false;
      }
      CheckLine();
    }
  }

  // The line is the stream's bytes up to the next CR LF.
  void CheckLine() {
    const tessiva::smtp::ReplyLine& line = reader_.Line();
    FUZZ_CHECK(line.text.size() <= ReplyReader::kMaxLineLength);
    FUZZ_CHECK(stream_.compare(read_, line.text.size(), line.text) == 0);
    FUZZ_CHECK(stream_.substr(read_, line.text.size() + 2).find("\r\n") == line.text.size());
    read_ += line.text.size() + 2;
    FUZZ_CHECK(reader_.HasUnread() == (read_ < fed_));

    if (reply_lines_.empty()) reply_wire_size_ = 0;
    reply_lines_.emplace_back(line.text);
    reply_wire_size_ += line.text.size() + 2;
    const tessiva::smtp::SmtpReply& reply = reader_.Reply();
    FUZZ_CHECK(reply_wire_size_ <= ReplyReader::kMaxReplySize);
    FUZZ_CHECK(reply.WireSize() == reply_wire_size_);
    FUZZ_CHECK(reply.LineCount() == reply_lines_.size());
    FUZZ_CHECK(reply.Line(reply.LineCount() - 1) == line.text);
    FUZZ_CHECK(reply.Code() == line.code);

    taken_.lines.push_back({std::string(line.text), line.code, line.continued});
    if (!line.continued) {
      FUZZ_CHECK(reply.Lines() == reply_lines_);
      taken_.replies.push_back({reply.Code(), reply.Lines()});
      reply_lines_.clear();
    }
  }

  // A too-long result: the next line, or the reply with it, is too long.
  // An invalid line: the stream's next line, which carries no reply code or
  // not that of the lines before it.
  void CheckEnd(ReplyReader::Result result) {
    FUZZ_CHECK(!reader_.HasUnread());
    if (result == Result::kInvalidLine) {
      const std::string_view text = reader_.Line().text;
      FUZZ_CHECK(stream_.compare(read_, text.size(), text) == 0);
      FUZZ_CHECK(stream_.substr(read_, text.size() + 2).find("\r\n") == text.size());
      const tessiva::smtp::ReplyCode code = tessiva::smtp::ParseReplyCode(text);
      const bool coded = tessiva::smtp::HasReplyCode(text, code);
      FUZZ_CHECK(!coded || (!taken_.lines.empty() && taken_.lines.back().continued &&
                            taken_.lines.back().code != code.value));
      return;
    }
    const std::size_t line_end = stream_.find("\r\n", read_);
    const std::size_t length = (line_end == std::string_view::npos ? stream_.size() : line_end) - read_;
    if (result == Result::kLineTooLong) {
      FUZZ_CHECK(length > ReplyReader::kMaxLineLength);
      FUZZ_CHECK(fed_ - read_ == ReplyReader::kBufferSize);
    } else {
      FUZZ_CHECK(result == Result::kReplyTooLong);
      FUZZ_CHECK(length <= ReplyReader::kMaxLineLength);
      const std::size_t before = reply_lines_.empty() ? 0 : reply_wire_size_;
      FUZZ_CHECK(before + length + 2 > ReplyReader::kMaxReplySize);
    }
  }

  std::string_view stream_;
  ReplyReader reader_;
  std::size_t fed_ = 0;   // stream bytes the reader took
  std::size_t read_ = 0;  // stream bytes of the lines taken
  std::vector<std::string> reply_lines_;  // of the reply not yet complete
  std::size_t reply_wire_size_ = 0;
  Taken taken_;
};

// Fed whole: as much as there is room for, then the lines, and again.
Taken ReadWhole(std::string_view stream) {
  Reading reading(stream);
  while (!reading.AllFed() && reading.Give(stream.size(), false)) {
  }
  return reading.Outcome();
}

// A byte picks a piece's size: 0 to 127 bytes, or up to 8 KiB in steps
// of 64, more than the reader has room for.
std::size_t PieceSize(std::uint8_t byte) { return byte < 128 ? byte : std::size_t{byte - 127u} * 64; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::size_t repeats = 1 + input.TakeByte() % 32;
  std::uint8_t sizes[4];
  for (std::uint8_t& byte : sizes) byte = input.TakeByte();
  const std::uint8_t ways = input.TakeByte();
  std::string stream;
  for (std::size_t i = 0; i < repeats; ++i) stream += input.Rest();

  const Taken whole = ReadWhole(stream);
  if (whole.end == Result::kNeedMore) {
    // Fed to the end without a too-long result: a line without its CR LF
    // is left at most, and it fits.
    const std::size_t last = stream.rfind("\r\n");
    FUZZ_CHECK(stream.size() - (last == std::string::npos ? 0 : last + 2) < ReplyReader::kBufferSize);
  }

  Reading pieces(stream);
  bool empty_before = false;
  for (std::size_t i = 0; !pieces.AllFed(); ++i) {
    std::size_t piece = PieceSize(sizes[i % 4]);
    // Empty pieces are received too, but not for ever.
    if (piece == 0 && empty_before) piece = 1;
    empty_before = piece == 0;
    if (!pieces.Give(piece, (ways >> (i % 8)) & 1)) break;
  }
  FUZZ_CHECK(pieces.Outcome() == whole);
  return 0;
}
