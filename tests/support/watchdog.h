// For a call that should end by itself: if it has not ended after a
// generous limit, the watchdog does what ends it (posts a message to the
// queue it blocks on, kills the process it waits for), so that a fault fails
// the test instead of hanging it. What the test then checks is whether the
// watchdog had to step in, never how long the call took.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessiva::test {

class Watchdog {
 public:
  // `step_in` runs on the watchdog's own thread.
  explicit Watchdog(std::function<void()> step_in, std::chrono::seconds limit = std::chrono::seconds(20))
      : thread_([this, step_in = std::move(step_in), limit] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, limit, [&] { return ended_; })) return;
          stepped_in_ = true;
          lock.unlock();
          step_in();
        }) {}
  ~Watchdog() { SteppedIn(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // To be called once the call has ended: whether the watchdog had to end it.
  bool SteppedIn() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return stepped_in_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool stepped_in_ = false;
  std::thread thread_;  // last: it starts with the members above in place
};

}  // namespace tessiva::test
