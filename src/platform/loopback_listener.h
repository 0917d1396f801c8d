// The redirect of a browser login to this machine (RFC 8252): a listener
// on 127.0.0.1 on a free port that takes one HTTP request, answers it with
// a short page and hands over its target (path and query).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/secret_string.h"

namespace tessiva::platform {

class LoopbackListener {
 public:
  // Listens at once; throws std::runtime_error where no port is free.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const;

  // The target of the first GET whose query holds `wanted` (other requests,
  // such as a browser's favicon, get 404), answered with `page` (UTF-8
  // HTML); none when none came within `timeout`. The target carries the
  // authorization code: it is a secret.
  std::optional<SecretString> WaitForRequest(std::string_view wanted, std::string_view page,
                                             std::chrono::seconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessiva::platform
