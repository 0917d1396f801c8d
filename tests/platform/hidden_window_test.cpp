/*
 * Checks that a posted message reaches the procedure only when the shared queue is processed, in
 * posting order with its parameters intact, and that messages still waiting are dropped once their
 * window is destroyed.
 */
#include "platform/hidden_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessiva::platform {
namespace {

TEST(HiddenWindowTest, DeliversPostedMessagesLaterInOrder) {
  MessageQueue queue;
  std::vector<std::string> seen;
  HiddenWindow window(
      [&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
        seen.push_back(std::to_string(msg) + "," + std::to_string(w) + "," + std::to_string(l));
      },
      queue);
  window.PostMessage(WM_USER + 1, 0, 10004);
  window.PostMessage(WM_USER + 2, 7, -1);
  EXPECT_TRUE(seen.empty());
  queue.ProcessMessages();
  // WM_USER is 1024, hence 1025 and 1026. The -1 keeps its sign because the last parameter is a
  // signed intptr_t.
  EXPECT_EQ(seen, (std::vector<std::string>{"1025,0,10004", "1026,7,-1"}));
}

TEST(HiddenWindowTest, DestroyedWindowReceivesNothingMore) {
  MessageQueue queue;
  int calls = 0;
  auto window = std::make_unique<HiddenWindow>(
      [&](std::uint32_t, std::uintptr_t, std::intptr_t) { ++calls; }, queue);
  window->PostMessage(WM_USER + 1, 0, 0);
  window.reset();
  queue.ProcessMessages();
  EXPECT_EQ(calls, 0);

  // Destroyed by its own procedure, with one more message waiting.
  window = std::make_unique<HiddenWindow>(
      [&](std::uint32_t, std::uintptr_t, std::intptr_t) {
        ++calls;
        // Destroys the window while its own procedure is still running; the second message,
        // already queued, must then not arrive, so calls stays at 1.
        window.reset();
      },
      queue);
  window->PostMessage(WM_USER + 1, 0, 0);
  window->PostMessage(WM_USER + 1, 0, 0);
  queue.ProcessMessages();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tessiva::platform
