// Runs a queue until a condition holds, with a time limit, so that a test
// waiting for a notification fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>

#include "platform/message_queue.h"

namespace tessiva::platform::testing {

inline bool PumpUntil(MessageQueue& queue, const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    queue.WaitForMessage(10);
  }
  return true;
}

// Runs whatever comes for the given time.
inline void PumpFor(MessageQueue& queue, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) queue.WaitForMessage(5);
}

}  // namespace tessiva::platform::testing
