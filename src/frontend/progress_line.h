// The progress line of a data transfer: its text, with numbers as German
// readers write them, and when to write it. No I/O and no clock of its own:
// the caller gives the time in milliseconds and writes what it gets.
//
//   ProgressLine line(total, platform::GetTickCount(), columns);
//   ... for each piece handed to the network:
//   if (std::string frame = line.Update(sent, platform::GetTickCount()); !frame.empty()) write(frame);
//   ... before any other text reaches the terminal, and at the end:
//   write(line.Erase());
//
// Every text is ASCII, so that its length in bytes is its width on screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessiva::frontend {

// "12,3 MB": the bytes in the unit that suits `scale`, one decimal, cut
// rather than rounded (so that a part never shows as the whole). KB below
// 1000 KB, MB below 1000 MB, GB above; 1 KB is 1024 bytes.
std::string FormatBytes(std::uint64_t bytes, std::uint64_t scale);
inline std::string FormatBytes(std::uint64_t bytes) { return FormatBytes(bytes, bytes); }
// "4,5 MB/s".
std::string FormatRate(std::uint64_t bytes_per_second);
// "noch 0:21", "noch 1:02:03".
std::string FormatTimeLeft(std::uint64_t seconds);
// "Gesendet 12 % (12,3 MB von 100,0 MB), 4,5 MB/s, noch 0:21". Both amounts
// in the total's unit. Without a rate measured the rate and the time left
// are left out; at a rate of nothing, the time left.
std::string ProgressText(std::uint64_t sent, std::uint64_t total, std::optional<std::uint64_t> bytes_per_second);

class ProgressLine {
 public:
  // A transfer that ends sooner shows nothing.
  static constexpr std::uint32_t kDelayMs = 500;
  // At most ten frames a second; the frame that reaches the total comes at
  // once, so that the line ends at 100 %.
  static constexpr std::uint32_t kIntervalMs = 100;

  // `columns`: the terminal's width, 0 when unknown; a frame stays short of
  // it, since a line that wraps cannot be taken back by a carriage return.
  // With a total of 0 nothing is ever shown.
  ProgressLine(std::uint64_t total, std::uint32_t start_ms, std::size_t columns = 0);

  // What to write now that `sent` bytes of the total have gone, at `now_ms`
  // (the clock of start_ms; it may wrap): a frame, that is a carriage
  // return, the text and blanks over what the frame before left; or
  // nothing. The count never goes back, nor beyond the total.
  std::string Update(std::uint64_t sent, std::uint32_t now_ms);
  // Blanks over the frame standing and a carriage return; nothing when none
  // stands. The next frame due draws the line again.
  std::string Erase();
  bool Shown() const { return width_ > 0; }

 private:
  struct Sample {
    std::uint32_t ms;
    std::uint64_t bytes;
  };
  // The rate over the last few seconds of frames, so that it follows a
  // link that speeds up or slows down; none while no time has passed.
  std::optional<std::uint64_t> Rate(std::uint64_t sent, std::uint32_t now_ms) const;
  void Record(std::uint64_t sent, std::uint32_t now_ms);

  static constexpr std::size_t kSamples = 30;  // some three seconds of frames

  const std::uint64_t total_;
  const std::uint32_t start_ms_;
  const std::size_t columns_;  // 0: no limit
  std::uint64_t sent_ = 0;
  // The last frame that was due, drawn or not: when, and at what count.
  bool framed_ = false;
  std::uint32_t last_frame_ms_ = 0;
  std::uint64_t framed_sent_ = 0;
  std::string text_;      // the text of the frame standing
  std::size_t width_ = 0;  // its width on screen; 0: none stands
  std::array<Sample, kSamples> samples_{};
  std::size_t oldest_ = 0;
  std::size_t sample_count_ = 0;
};

}  // namespace tessiva::frontend
