// The timer component: while enabled, OnTimer runs every Interval
// milliseconds on the owner's thread, when that thread pumps its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/message_queue.h"

namespace tessiva::platform {

class Timer {
 public:
  explicit Timer(MessageQueue& queue = MessageQueue::Current());
  ~Timer();  // a pending expiry never calls into a destroyed timer
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Owner's thread only.
  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;
  void SetInterval(std::uint32_t ms);  // restarts the period when enabled

  // Safe from any thread: enabling is carried to the owner's thread through
  // its queue. Dropped if the timer is destroyed first.
  void EnableFromAnyThread();

  std::function<void()> OnTimer;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Where timers take their expiries from: the system's steady clock unless
// a clock of the tests' own, advanced by hand, is put in.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  // Posts `expired` to `queue` once `ms` milliseconds of this clock have
  // passed. A timer ignores an expiry of a period it has left.
  virtual void Schedule(MessageQueue& queue, std::uint32_t ms, std::function<void()> expired) = 0;
};

// Timers armed from now on take their expiries from `clock`; nullptr
// restores the system's. The clock must outlive its use.
void SetTimerClock(TimerClock* clock);

}  // namespace tessiva::platform
