/*
 * Turns SIGINT and SIGTERM into a callback run by the io_context, and remembers that one came. The
 * watch owns the shared state while the pending wait holds only a weak reference, so dropping the
 * watch ends the waiting.
 */
#include "platform/quit_signals.h"

#include <atomic>
#include <csignal>

#include <asio.hpp>

namespace tessiva::platform {

namespace {

// Set when the context runs the handler, not at the signal's arrival, and not reset afterwards.
std::atomic<bool> quit_signal_received{false};

// Shared with the pending wait, which may complete after the watch is gone.
struct SignalState : std::enable_shared_from_this<SignalState> {
  SignalState(asio::io_context& context, std::function<void()> on_request)
      : signals(context, SIGINT, SIGTERM), on_request(std::move(on_request)) {}

  void Wait() {
    signals.async_wait([weak = weak_from_this()](const std::error_code& ec, int) {
      auto self = weak.lock();
      if (!self || ec) return;  // the watch was removed
      quit_signal_received = true;
      // A wait serves one signal, so it is renewed before the callback, which may itself remove
      // the watch; self keeps the state alive until it returns.
      self->Wait();
      self->on_request();
    });
  }

  asio::signal_set signals;
  std::function<void()> on_request;
};

class PosixQuitSignals : public QuitSignals {
 public:
  PosixQuitSignals(asio::io_context& context, std::function<void()> on_request)
      : state_(std::make_shared<SignalState>(context, std::move(on_request))) {
    // Not done in SignalState's constructor, where weak_from_this would still be empty.
    state_->Wait();
  }

 private:
  std::shared_ptr<SignalState> state_;
};

}  // namespace

std::unique_ptr<QuitSignals> WatchQuitSignals(asio::io_context& context, std::function<void()> on_request) {
  return std::make_unique<PosixQuitSignals>(context, std::move(on_request));
}

bool QuitSignalReceived() { return quit_signal_received; }

}  // namespace tessiva::platform
