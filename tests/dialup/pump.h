// Pumping the test thread's message queue, as the main thread of the
// program does, with a bound on the time.
#pragma once

#include <chrono>

#include "platform/message_queue.h"

namespace tessiva::dialup::testing {

template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  platform::MessageQueue& queue = platform::MessageQueue::Current();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    queue.WaitForMessage(10);
  }
  return true;
}

// Long enough for any stray timer message to be delivered.
inline void PumpFor(std::chrono::milliseconds span) {
  PumpUntil([] { return false; }, span);
}

}  // namespace tessiva::dialup::testing
