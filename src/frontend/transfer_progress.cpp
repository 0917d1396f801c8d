#include "frontend/transfer_progress.h"

#include "platform/console.h"
#include "platform/ticks.h"

namespace tessiva::frontend {

TransferProgress::TransferProgress() : TransferProgress(platform::StderrIsTerminal()) {}

TransferProgress::TransferProgress(bool terminal) : terminal_(terminal) {}

TransferProgress::~TransferProgress() { End(); }

void TransferProgress::Report(std::uint64_t sent, std::uint64_t total) {
  if (!terminal_ || total == 0) return;
  if (!line_) {
    // The width is read once a transfer: a frame is cut to it.
    line_.emplace(total, platform::GetTickCount(), platform::StderrColumns());
    clocked_ = sent;
    return;
  }
  if (sent >= clocked_ && sent - clocked_ < kClockStep && sent < total) return;
  clocked_ = sent;
  Write(line_->Update(sent, platform::GetTickCount()));
}

void TransferProgress::Pause() {
  if (line_) Write(line_->Erase());
}

void TransferProgress::End() {
  Pause();
  line_.reset();
}

void TransferProgress::Write(const std::string& bytes) {
  if (bytes.empty()) return;
  if (platform::WriteStderr(platform::ToConsoleCharset(bytes))) return;
  // The line is a courtesy: a terminal that cannot take it any more (closed,
  // its session gone) gets no more of it, and the send goes on.
  terminal_ = false;
  line_.reset();
}

}  // namespace tessiva::frontend
