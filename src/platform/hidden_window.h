// A hidden window: posted (message, wParam, lParam) triples delivered later
// to its owner's window procedure, on the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/message_queue.h"

#ifdef _WIN32
// <windows.h>, where a file has read it before this header, defines
// WM_USER and PostMessage as macros; its include guard keeps them from
// coming back, so the names below stay ours.
#undef WM_USER
#undef PostMessage
#endif

namespace tessiva::platform {

constexpr std::uint32_t WM_USER = 0x0400;

class HiddenWindow {
 public:
  using WindowProc = std::function<void(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)>;

  explicit HiddenWindow(WindowProc proc, MessageQueue& queue = MessageQueue::Current());
  // Drops everything still pending: nothing posted calls into a window
  // that no longer exists.
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  void PostMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

 private:
  struct State;
  std::shared_ptr<State> state_;
  MessageQueue& queue_;
};

}  // namespace tessiva::platform
