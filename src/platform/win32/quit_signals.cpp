#include "platform/quit_signals.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <asio.hpp>

namespace tessiva::platform {

namespace {

// The console calls its handler on a thread of its own; the watches are
// reached through this list, and a request is carried to each watch's
// queue thread as a posted call.
struct Watch {
  asio::io_context* context;
  std::shared_ptr<std::function<void()>> on_request;
};

std::atomic<bool> quit_signal_received{false};

std::mutex watches_mutex;
std::vector<Watch>& Watches() {
  static std::vector<Watch> watches;
  return watches;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::lock_guard lock(watches_mutex);
  if (Watches().empty()) return FALSE;  // nobody asks: the system's default ends the process
  quit_signal_received = true;
  for (const Watch& watch : Watches()) {
    // Posted under the lock: a watch being removed waits, so no call
    // reaches a queue after its watch is gone. The call itself holds the
    // handler weakly for the same reason.
    asio::post(*watch.context, [weak = std::weak_ptr<std::function<void()>>(watch.on_request)] {
      if (auto on_request = weak.lock()) (*on_request)();
    });
  }
  return TRUE;
}

class ConsoleQuitSignals : public QuitSignals {
 public:
  ConsoleQuitSignals(asio::io_context& context, std::function<void()> on_request)
      : on_request_(std::make_shared<std::function<void()>>(std::move(on_request))) {
    std::lock_guard lock(watches_mutex);
    if (Watches().empty()) SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    Watches().push_back(Watch{&context, on_request_});
  }

  ~ConsoleQuitSignals() override {
    std::lock_guard lock(watches_mutex);
    auto& watches = Watches();
    watches.erase(std::remove_if(watches.begin(), watches.end(),
                                 [this](const Watch& watch) { return watch.on_request == on_request_; }),
                  watches.end());
    if (watches.empty()) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }

 private:
  std::shared_ptr<std::function<void()>> on_request_;
};

}  // namespace

std::unique_ptr<QuitSignals> WatchQuitSignals(asio::io_context& context, std::function<void()> on_request) {
  return std::make_unique<ConsoleQuitSignals>(context, std::move(on_request));
}

bool QuitSignalReceived() { return quit_signal_received; }

}  // namespace tessiva::platform
