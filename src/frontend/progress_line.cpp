/*
 * Writes byte counts, rates and times the German way and decides when a transfer's progress line
 * is drawn again. Update holds the count within bounds, returns nothing while no frame is due,
 * measures the rate against a ring of past samples and pads the new text over the frame before.
 * Erase takes that frame back by the width Update stored. Times are compared only as unsigned
 * differences, so every call on one object must use the clock of its start time.
 */
#include "frontend/progress_line.h"

#include <algorithm>
#include <limits>

namespace tessiva::frontend {

namespace {

struct Unit {
  std::uint64_t bytes;
  const char* name;
};

constexpr std::uint64_t kKilo = 1024;
constexpr Unit kKB{kKilo, "KB"};
constexpr Unit kMB{kKilo * kKilo, "MB"};
constexpr Unit kGB{kKilo * kKilo * kKilo, "GB"};

// Below 1000 of a unit; a number of four digits before the comma only in GB.
Unit UnitFor(std::uint64_t scale) {
  // The limit is 1000 units, not 1024: a scale of 1023999 gives "999,9 KB", 1024000 already "0,9
  // MB".
  if (scale < 1000 * kKB.bytes) return kKB;
  if (scale < 1000 * kMB.bytes) return kMB;
  return kGB;
}

// "1.234": the thousands set apart with points.
std::string GroupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so earlier points never shift later places: "1234567" becomes
  // "1234.567", then "1.234.567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, '.');
  return digits;
}

// bytes * 1000 / ms without overflow, for ms > 0.
std::uint64_t PerSecond(std::uint64_t bytes, std::uint32_t ms) {
  // 5000 bytes in 300 ms: 16 * 1000 + 200 * 1000 / 300 = 16666.
  return bytes / ms * 1000 + bytes % ms * 1000 / ms;
}

}  // namespace

std::string FormatBytes(std::uint64_t bytes, std::uint64_t scale) {
  const Unit unit = UnitFor(scale);
  // Tenths of the unit, cut; the remainder times ten stays far from overflow.
  const std::uint64_t tenths = bytes / unit.bytes * 10 + bytes % unit.bytes * 10 / unit.bytes;
  return GroupedDigits(tenths / 10) + "," + std::to_string(tenths % 10) + " " + unit.name;
}

std::string FormatRate(std::uint64_t bytes_per_second) { return FormatBytes(bytes_per_second) + "/s"; }

std::string FormatTimeLeft(std::uint64_t seconds) {
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  const std::uint64_t secs = seconds % 60;
  auto two_digits = [](std::uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  if (hours > 0) return "noch " + std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(secs);
  return "noch " + std::to_string(minutes) + ":" + two_digits(secs);
}

std::string ProgressText(std::uint64_t sent, std::uint64_t total, std::optional<std::uint64_t> bytes_per_second) {
  sent = std::min(sent, total);
  std::uint64_t percent = 100;
  if (sent < total) {
    // Multiplying first is exact but overflows for huge totals. Those divide the total first, and
    // the cut divisor could then yield 100 too early, hence the cap at 99.
    percent = total <= std::numeric_limits<std::uint64_t>::max() / 100 ? sent * 100 / total
                                                                       : std::min<std::uint64_t>(sent / (total / 100), 99);
  }
  std::string text = "Gesendet " + std::to_string(percent) + " % (" + FormatBytes(sent, total) + " von " +
                     FormatBytes(total, total) + ")";
  if (!bytes_per_second) return text;
  text += ", " + FormatRate(*bytes_per_second);
  if (*bytes_per_second == 0) return text;
  const std::uint64_t left = total - sent;
  // Rounded up, so that "0:00" never stands while bytes are left: 1000 bytes at 300 a second take
  // 4 seconds.
  const std::uint64_t seconds = left / *bytes_per_second + (left % *bytes_per_second != 0 ? 1 : 0);
  return text + ", " + FormatTimeLeft(seconds);
}

ProgressLine::ProgressLine(std::uint64_t total, std::uint32_t start_ms, std::size_t columns)
    : total_(total), start_ms_(start_ms), columns_(columns) {
  // The start counts as the first sample, so the first frame already has a rate.
  Record(0, start_ms);
}

std::string ProgressLine::Update(std::uint64_t sent, std::uint32_t now_ms) {
  if (total_ == 0) return {};
  sent_ = std::clamp(sent, sent_, total_);
  // Unsigned differences: a clock that wraps meanwhile still counts right.
  if (static_cast<std::uint32_t>(now_ms - start_ms_) < kDelayMs) return {};
  const bool due = !framed_ || static_cast<std::uint32_t>(now_ms - last_frame_ms_) >= kIntervalMs ||
                   (sent_ == total_ && framed_sent_ < total_);
  if (!due) return {};
  framed_ = true;
  last_frame_ms_ = now_ms;
  framed_sent_ = sent_;
  // Measured before Record, which overwrites the oldest sample once the ring is full.
  const std::optional<std::uint64_t> rate = Rate(sent_, now_ms);
  Record(sent_, now_ms);

  std::string text = ProgressText(sent_, total_, rate);
  if (columns_ > 0 && text.size() >= columns_) text.resize(columns_ - 1);
  if (text.empty() || (Shown() && text == text_)) return {};
  std::string frame = "\r" + text;
  // After 40 characters a text of 36 gets 4 blanks; width_ then counts the text alone.
  if (text.size() < width_) frame.append(width_ - text.size(), ' ');
  width_ = text.size();
  text_ = std::move(text);
  return frame;
}

std::string ProgressLine::Erase() {
  if (!Shown()) return {};
  std::string blanks = "\r" + std::string(width_, ' ') + "\r";
  // Shown() turns false, so Update draws even an unchanged text again.
  width_ = 0;
  text_.clear();
  return blanks;
}

std::optional<std::uint64_t> ProgressLine::Rate(std::uint64_t sent, std::uint32_t now_ms) const {
  const Sample& oldest = samples_[oldest_];
  const std::uint32_t ms = now_ms - oldest.ms;
  if (ms == 0) return std::nullopt;
  // Cannot go below zero, since Update never lets the count fall.
  return PerSecond(sent - oldest.bytes, ms);
}

void ProgressLine::Record(std::uint64_t sent, std::uint32_t now_ms) {
  if (sample_count_ < kSamples) {
    samples_[(oldest_ + sample_count_++) % kSamples] = {now_ms, sent};
    return;
  }
  // The ring is full: the newest sample takes the oldest one's place, and the next in line becomes
  // the oldest.
  samples_[oldest_] = {now_ms, sent};
  oldest_ = (oldest_ + 1) % kSamples;
}

}  // namespace tessiva::frontend
