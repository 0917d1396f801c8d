// A clock that moves only when the test says so: while it lives it is the
// tick count (GetTickCount) and the clock the timers take their expiries
// from, so that a test proves what happens when by stepping it, never by
// waiting for real time to pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/message_queue.h"
#include "platform/ticks.h"
#include "platform/timer.h"

namespace tessiva::test {

class ManualClock final : public platform::TimerClock {
 public:
  // `start` is the first tick count; near 2^32 it shows the wrap.
  explicit ManualClock(std::uint32_t start = 0) : now_(start) {
    platform::SetTickSource([this] { return Now(); });
    platform::SetTimerClock(this);
  }
  ~ManualClock() override {
    platform::SetTimerClock(nullptr);
    platform::SetTickSource({});
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::uint32_t Now() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(now_);  // wraps as the tick count does
  }

  // Moves the clock on by `ms` and posts every expiry that falls due on the
  // way to its queue, the earliest first (in the order scheduled when they
  // fall due together). Nothing runs here: the expiries run when the test
  // pumps the queue. A periodic timer arms its next period then, from the
  // clock's time at that moment, so it fires at most once an Advance.
  void Advance(std::uint32_t ms) {
    std::vector<Expiry> due;
    {
      std::lock_guard lock(mutex_);
      now_ += ms;
      const auto not_due = std::stable_partition(pending_.begin(), pending_.end(),
                                                 [&](const Expiry& expiry) { return expiry.due <= now_; });
      due.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(not_due));
      pending_.erase(pending_.begin(), not_due);
    }
    std::stable_sort(due.begin(), due.end(), [](const Expiry& a, const Expiry& b) { return a.due < b.due; });
    for (Expiry& expiry : due) expiry.queue->Post(std::move(expiry.expired));
  }

  // Expiries scheduled and not yet due, stale ones included.
  std::size_t Pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  void Schedule(platform::MessageQueue& queue, std::uint32_t ms, std::function<void()> expired) override {
    std::lock_guard lock(mutex_);
    pending_.push_back(Expiry{now_ + ms, &queue, std::move(expired)});
  }

 private:
  struct Expiry {
    std::uint64_t due;
    platform::MessageQueue* queue;
    std::function<void()> expired;
  };

  mutable std::mutex mutex_;
  std::uint64_t now_;
  std::vector<Expiry> pending_;
};

}  // namespace tessiva::test
