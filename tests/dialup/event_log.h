// Records the events a dialer raises as short texts, in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dialup/dial_up.h"

namespace tessiva::dialup::testing {

struct EventLog {
  std::vector<std::string> events;
  std::thread::id main_thread = std::this_thread::get_id();

  void Attach(TDialUp& dialer) {
    TDialUp* expected = &dialer;
    dialer.OnDialing = [this, expected](TDialUp* sender) { Add(sender, expected, "Dialing"); };
    dialer.OnConnect = [this, expected](TDialUp* sender) { Add(sender, expected, "Connect"); };
    dialer.OnNotConnected = [this, expected](TDialUp* sender, std::int32_t code, const std::string& text) {
      Add(sender, expected, "NotConnected " + std::to_string(code) + " " + text);
    };
    dialer.OnError = [this, expected](TDialUp* sender, std::int32_t code, const std::string& text) {
      Add(sender, expected, "Error " + std::to_string(code) + " " + text);
    };
    dialer.OnAsyncEvent = [this, expected](TDialUp* sender, std::int32_t state, std::int32_t error,
                                           const std::string& text) {
      Add(sender, expected, "Async " + std::to_string(state) + " " + std::to_string(error) + " " + text);
    };
  }

  void Add(TDialUp* sender, TDialUp* expected, std::string event) {
    EXPECT_EQ(sender, expected) << event;
    EXPECT_EQ(std::this_thread::get_id(), main_thread) << event;
    events.push_back(std::move(event));
  }
};

}  // namespace tessiva::dialup::testing
