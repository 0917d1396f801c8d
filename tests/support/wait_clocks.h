// Clocks for the synchronous client's time-outs, so that a test of a
// time-out need not wait for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/message_queue.h"
#include "smtp/sync_smtp_cli.h"

namespace tessiva::test {

// Time that passes only while the client waits and no message comes: a
// wait that no message ends moves the clock on by the whole wait at once,
// after a real pause long enough for a peer on this machine to answer. A
// client that waits for a silent peer thus times out after a few short
// pauses; one whose peer answers sees no time pass. A test moves it on
// itself where its own work stands for time (a slow handler).
class IdleClock {
 public:
  static constexpr std::uint32_t kRealPauseMs = 100;

  explicit IdleClock(std::uint32_t start = 0) : now_(start) {}

  smtp::TWaitClock Clock() {
    return {[this] { return now_.load(); },
            [this](std::uint32_t ms) {
              ++waits_;
              if (ms == 0) ++empty_waits_;
              if (platform::MessageQueue::Current().WaitForMessage(std::min(ms, kRealPauseMs))) return true;
              now_ += ms;
              return false;
            }};
  }

  std::uint32_t Now() const { return now_.load(); }
  void Advance(std::uint32_t ms) { now_ += ms; }
  // How often the client waited, and how often for nothing at all.
  int Waits() const { return waits_.load(); }
  int EmptyWaits() const { return empty_waits_.load(); }

 private:
  std::atomic<std::uint32_t> now_;
  std::atomic<int> waits_{0};
  std::atomic<int> empty_waits_{0};
};

// The system's time, running `factor` times as fast: for a peer whose
// pauses are part of the test (lines that come slowly), scaled down by the
// same factor.
class FastClock {
 public:
  explicit FastClock(std::uint32_t factor) : factor_(factor), origin_(std::chrono::steady_clock::now()) {}

  smtp::TWaitClock Clock() const {
    return {[this] {
              const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    origin_)
                                  .count();
              return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * factor_);
            },
            [this](std::uint32_t ms) {
              return platform::MessageQueue::Current().WaitForMessage((ms + factor_ - 1) / factor_);
            }};
  }

 private:
  std::uint32_t factor_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace tessiva::test
