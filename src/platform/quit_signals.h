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

// Whether a watch has taken such a request since the program started: set
// before its `on_request` runs, so that whatever the request ends can tell
// an interrupt from a failure. Safe from any thread.
bool QuitSignalReceived();

}  // namespace tessiva::platform
