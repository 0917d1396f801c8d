// The operating system's requests to end the program (Ctrl+C, a polite
// kill) turned into a call on the queue's thread.
#pragma once

#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace tessiva::platform {

class QuitSignals {
 public:
  virtual ~QuitSignals() = default;
};

// `on_request` runs inside a pump of `context` for every request, until the
// returned watch is destroyed.
std::unique_ptr<QuitSignals> WatchQuitSignals(asio::io_context& context, std::function<void()> on_request);

}  // namespace tessiva::platform
