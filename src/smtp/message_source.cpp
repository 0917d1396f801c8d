#include "smtp/message_source.h"

#include <algorithm>
#include <cstring>

namespace tessiva::smtp {

LinesInBulk MessageLines::NextLinesInBulk(std::span<char> /*Room*/) { return {}; }
bool MessageLines::ShowsLines() const { return false; }
void MessageLines::ShowLine(std::string_view /*Line*/) {}

std::size_t MessageSource::Fill(std::span<char> Out) {
  std::size_t At = 0;
  while (At < Out.size()) {
    if (!pending_.empty()) {
      const std::size_t Count = std::min(pending_.size(), Out.size() - At);
      std::memcpy(Out.data() + At, pending_.data(), Count);
      pending_.remove_prefix(Count);
      At += Count;
      continue;
    }
    if (line_end_left_ > 0) {
      Out[At++] = line_end_left_ == 2 ? '\r' : '\n';
      --line_end_left_;
      continue;
    }
    if (ended_) break;
    // Where whole lines fit, the supplier may write many of them in place.
    if (Out.size() - At >= MessageLines::kBulkRoom) {
      const LinesInBulk Bulk = lines_.NextLinesInBulk(Out.subspan(At));
      if (Bulk.Count > 0) {
        if (lines_.ShowsLines()) ShowBulk({Out.data() + At, Bulk.Chars});
        At += Bulk.Chars;
        message_bytes_ += Bulk.Chars;
        bulk_lines_ += static_cast<std::uint64_t>(Bulk.Count);
        ++bulk_runs_;
        continue;
      }
    }
    if (!TakeLine()) ended_ = true;
  }
  wire_bytes_ += At;
  return At;
}

bool MessageSource::TakeLine() {
  std::size_t Length = 0;
  char* Line = lines_.NextLine(Length);
  if (Line == nullptr) return false;
  message_bytes_ += Length + 2;
  if (Line[0] == '.') {
    // Dot-stuffing: the server removes the dot again, and a line "."
    // cannot end the data early. The supplier's buffer then holds the line
    // as transmitted.
    std::memmove(Line + 1, Line, Length + 1);
    ++Length;
  }
  if (lines_.ShowsLines()) lines_.ShowLine({Line, Length});
  pending_ = {Line, Length};
  line_end_left_ = 2;
  return true;
}

void MessageSource::ShowBulk(std::string_view Lines) {
  while (!Lines.empty()) {
    const std::size_t End = Lines.find("\r\n");
    lines_.ShowLine(Lines.substr(0, End));
    if (End == std::string_view::npos) break;
    Lines.remove_prefix(End + 2);
  }
}

}  // namespace tessiva::smtp
