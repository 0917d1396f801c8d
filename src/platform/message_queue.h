// The thread's message queue: what the event-driven pieces (socket, hidden
// window, timer) post their notifications to, and what the waits pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace tessiva::platform {

class MessageQueue {
 public:
  using Message = std::function<void()>;

  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The queue of the calling thread, created on first use.
  static MessageQueue& Current();

  // Safe from any thread. The message runs later, on the queue's thread,
  // inside one of the pumps below.
  void Post(Message message);

  // Safe from any thread. The pump that takes it records it instead of
  // dispatching it (see ProcessMessages and TakeQuit).
  void PostQuit();

  // Runs every message waiting, then returns as soon as nothing is left;
  // never blocks. Returns the number of messages run. A quit message taken
  // here is recorded (QuitReceived) and not dispatched.
  std::size_t ProcessMessages();

  // Blocks, using no CPU, until a message is waiting or `timeout_ms` has
  // passed, whichever comes first; runs at most one message. Returns true
  // when a message was run.
  bool WaitForMessage(std::uint32_t timeout_ms);

  // A quit message has been taken by a pump of this queue and not yet
  // claimed. TakeQuit claims it (returns whether there was one).
  bool QuitReceived() const;
  bool TakeQuit();

  // SIGINT and SIGTERM post the quit message to this queue (POSIX only;
  // a no-op elsewhere). Idempotent.
  void QuitOnSignals();

  // For the adapters built on Asio (socket, timer).
  asio::io_context& Context();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The application object: its message pump and its terminate flag.
namespace Application {
// Runs the calling thread's queue until it is empty; a quit message sets
// the terminate flag instead of being dispatched.
void ProcessMessages();
bool Terminated();
void Terminate();         // sets the flag directly
void ResetTerminated();   // for tests
}  // namespace Application

}  // namespace tessiva::platform
