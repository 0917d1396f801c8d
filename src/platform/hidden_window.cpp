#include "platform/hidden_window.h"

namespace tessiva::platform {

// Owned by the window alone; posted messages hold it weakly, so that a
// window destroyed first turns them into nothing.
struct HiddenWindow::State {
  WindowProc proc;
};

HiddenWindow::HiddenWindow(WindowProc proc, MessageQueue& queue)
    : state_(std::make_shared<State>(State{std::move(proc)})), queue_(queue) {}

HiddenWindow::~HiddenWindow() = default;

void HiddenWindow::PostMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  queue_.Post([weak = std::weak_ptr<State>(state_), msg, wparam, lparam] {
    // Held for the call: a procedure that destroys its window still returns safely.
    if (auto state = weak.lock(); state && state->proc) state->proc(msg, wparam, lparam);
  });
}

}  // namespace tessiva::platform
