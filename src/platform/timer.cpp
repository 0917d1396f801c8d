#include "platform/timer.h"

#include <atomic>
#include <chrono>

#include <asio.hpp>

namespace tessiva::platform {

namespace {
std::atomic<TimerClock*> replaced_clock{nullptr};
}  // namespace

void SetTimerClock(TimerClock* clock) { replaced_clock = clock; }

// Shared with the pending expiry and with enabling posted from other
// threads; both hold it weakly and find `owner` null once the timer is gone.
struct Timer::State : std::enable_shared_from_this<Timer::State> {
  State(Timer& owner, MessageQueue& queue) : owner(&owner), queue(queue), clock(queue.Context()) {}

  // Every change of Enabled or Interval starts a new period; an expiry of
  // an earlier period (already queued when it was cancelled) is stale.
  void Restart() {
    ++period;
    clock.cancel();
    // A period of 0 would fire without pause; such a timer stays idle.
    if (enabled && interval > 0) Arm();
  }

  void Arm() {
    auto expired = [weak = weak_from_this(), period = period] {
      auto self = weak.lock();
      if (!self || period != self->period || !self->owner) return;
      self->Arm();
      auto handler = self->owner->OnTimer;  // the handler may replace OnTimer or destroy the timer
      if (handler) handler();
    };
    if (TimerClock* replaced = replaced_clock.load()) {
      replaced->Schedule(queue, interval, std::move(expired));
      return;
    }
    clock.expires_after(std::chrono::milliseconds(interval));
    clock.async_wait([expired = std::move(expired)](const std::error_code& ec) {
      if (!ec) expired();
    });
  }

  Timer* owner;
  MessageQueue& queue;
  asio::steady_timer clock;
  bool enabled = false;
  std::uint32_t interval = 1000;
  std::uint64_t period = 0;
};

Timer::Timer(MessageQueue& queue) : state_(std::make_shared<State>(*this, queue)) {}

Timer::~Timer() {
  state_->owner = nullptr;
  state_->clock.cancel();
}

bool Timer::Enabled() const { return state_->enabled; }

void Timer::SetEnabled(bool enabled) {
  if (enabled == state_->enabled) return;
  state_->enabled = enabled;
  state_->Restart();
}

std::uint32_t Timer::Interval() const { return state_->interval; }

void Timer::SetInterval(std::uint32_t ms) {
  if (ms == state_->interval) return;
  state_->interval = ms;
  state_->Restart();
}

void Timer::EnableFromAnyThread() {
  state_->queue.Post([weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock(); state && state->owner) state->owner->SetEnabled(true);
  });
}

}  // namespace tessiva::platform
