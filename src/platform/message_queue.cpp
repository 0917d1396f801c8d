#include "platform/message_queue.h"

#include <atomic>
#include <chrono>
#include <utility>

#include <asio.hpp>

#include "platform/quit_signals.h"

namespace tessiva::platform {

struct MessageQueue::Impl {
  // One thread runs the context; other threads only post to it.
  asio::io_context context{1};
  // Without it the context would count as stopped whenever nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  // Set by the quit message when a pump takes it; the queue's thread only.
  bool quit_taken = false;
  std::unique_ptr<QuitSignals> quit_signals;
};

MessageQueue::MessageQueue() : impl_(std::make_unique<Impl>()) {}

MessageQueue::~MessageQueue() {
  impl_->quit_signals.reset();
  impl_->keep_running.reset();
}

MessageQueue& MessageQueue::Current() {
  thread_local MessageQueue queue;
  return queue;
}

void MessageQueue::Post(Message message) { asio::post(impl_->context, std::move(message)); }

void MessageQueue::PostQuit() {
  asio::post(impl_->context, [impl = impl_.get()] { impl->quit_taken = true; });
}

std::size_t MessageQueue::ProcessMessages() { return impl_->context.poll(); }

bool MessageQueue::WaitForMessage(std::uint32_t timeout_ms) {
  return impl_->context.run_one_for(std::chrono::milliseconds(timeout_ms)) > 0;
}

bool MessageQueue::QuitReceived() const { return impl_->quit_taken; }

bool MessageQueue::TakeQuit() { return std::exchange(impl_->quit_taken, false); }

void MessageQueue::QuitOnSignals() {
  if (impl_->quit_signals) return;
  impl_->quit_signals = WatchQuitSignals(impl_->context, [this] { PostQuit(); });
}

asio::io_context& MessageQueue::Context() { return impl_->context; }

namespace Application {

namespace {
std::atomic<bool> terminated{false};
}

void ProcessMessages() {
  MessageQueue& queue = MessageQueue::Current();
  queue.ProcessMessages();
  if (queue.TakeQuit()) terminated = true;
}

bool Terminated() { return terminated; }
void Terminate() { terminated = true; }
void ResetTerminated() { terminated = false; }

}  // namespace Application

}  // namespace tessiva::platform
