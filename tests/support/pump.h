// Serving a thread's message queue in a test until something has happened,
// with a time limit, so that a test waiting for a notification fails
// instead of hanging.
#pragma once

#include <chrono>
#include <functional>

#include "platform/message_queue.h"

namespace tessiva::test {

// Runs the messages of `queue` one at a time until `done` holds; false
// after `timeout`.
inline bool PumpUntil(platform::MessageQueue& queue, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    queue.WaitForMessage(10);
  }
  return true;
}

// The same for the calling thread's queue.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return PumpUntil(platform::MessageQueue::Current(), done, timeout);
}

// Runs whatever comes for a while: to show that nothing more happens, or to
// let a stray notification be delivered.
inline void PumpFor(platform::MessageQueue& queue, std::chrono::milliseconds duration) {
  PumpUntil(queue, [] { return false; }, duration);
}

inline void PumpFor(std::chrono::milliseconds duration) { PumpFor(platform::MessageQueue::Current(), duration); }

}  // namespace tessiva::test
