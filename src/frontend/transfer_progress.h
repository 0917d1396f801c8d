// The progress line of the data transfer on standard error, shown only while
// standard error is a terminal: scripts and logs see nothing of it, and
// standard output, the dialogue, stays as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/progress_line.h"

namespace tessiva::frontend {

class TransferProgress {
 public:
  // Shown where standard error is a terminal.
  TransferProgress();
  explicit TransferProgress(bool terminal);
  // A line still standing goes.
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;

  bool Enabled() const { return terminal_; }

  // The bytes of the data handed to the network so far, of `total` (0: not
  // known, and nothing shows). The first report after End starts a
  // transfer, and its clock.
  void Report(std::uint64_t sent, std::uint64_t total);
  // Takes the line off before another text reaches the terminal; the next
  // report draws it again.
  void Pause();
  // The transfer is over: the line goes.
  void End();

 private:
  void Write(const std::string& bytes);

  // A frame is due at most every tenth of a second, and lines come far more
  // often on a fast link: the clock is read again only after this much.
  static constexpr std::uint64_t kClockStep = 1024;

  bool terminal_;
  std::optional<ProgressLine> line_;
  std::uint64_t clocked_ = 0;  // the count when the clock was read last
};

}  // namespace tessiva::frontend
