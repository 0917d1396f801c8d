// Shows the progress line of a transfer that the program acts out, as the
// send job shows it: lines of the dialogue on standard output, the line on
// standard error. For the tests under a pseudo-terminal.
//
//   progress_driver TOTAL_BYTES MILLISECONDS
//
// The bytes go evenly over the time given; halfway a line of the dialogue
// comes between, as a server's reply may. The time is acted out as well:
// the tick count steps on by two milliseconds a report, so that what the
// line shows follows from the arguments alone, however fast the run.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "frontend/console.h"
#include "frontend/transfer_progress.h"
#include "platform/ticks.h"

namespace {

using tessiva::frontend::TransferProgress;
using tessiva::frontend::WriteConsoleLine;

int Drive(std::uint64_t total, std::uint32_t duration) {
  WriteConsoleLine("> DATA");
  WriteConsoleLine("> 354 Daten bitte");
  std::uint32_t now = 0;
  tessiva::platform::SetTickSource([&] { return now; });
  TransferProgress progress;
  progress.Report(0, total);
  const std::uint32_t start = tessiva::platform::GetTickCount();
  bool halfway = false;
  for (;;) {
    const std::uint32_t elapsed = tessiva::platform::GetTickCount() - start;
    if (elapsed >= duration) break;
    if (!halfway && elapsed >= duration / 2) {
      halfway = true;
      progress.Pause();
      WriteConsoleLine("> 250 eine Zeile mittendrin");
    }
    progress.Report(total / duration * elapsed + total % duration * elapsed / duration, total);
    now += 2;
  }
  progress.Report(total, total);
  progress.End();
  WriteConsoleLine("> .");
  WriteConsoleLine("> 250 angenommen");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: progress_driver TOTAL_BYTES MILLISECONDS\n");
    return 64;
  }
  try {
    return Drive(std::stoull(argv[1]), static_cast<std::uint32_t>(std::stoul(argv[2])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "progress_driver: %s\n", e.what());
    return 1;
  }
}
