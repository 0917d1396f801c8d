#include "platform/ticks.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace tessiva::platform {

namespace {

std::mutex source_mutex;
std::shared_ptr<const std::function<std::uint32_t()>> replaced_source;

std::uint32_t SystemTicks() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  // Truncated to 32 bits: the count wraps as the callers expect.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace

std::uint32_t GetTickCount() {
  std::shared_ptr<const std::function<std::uint32_t()>> source;
  {
    std::lock_guard lock(source_mutex);
    source = replaced_source;
  }
  // Called outside the lock, so that a test's source may ask for the time too.
  return source ? (*source)() : SystemTicks();
}

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();  // gives up the rest of the time slice
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetTickSource(std::function<std::uint32_t()> source) {
  std::lock_guard lock(source_mutex);
  if (source) {
    replaced_source = std::make_shared<const std::function<std::uint32_t()>>(std::move(source));
  } else {
    replaced_source.reset();
  }
}

}  // namespace tessiva::platform
