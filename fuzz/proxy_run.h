// What the proxy handshakes' fuzz targets share: one run of a handshake
// against the proxy's answer, fed whole, cut in two, or byte by byte, and
// what it came to. Bytes behind the end of a handshake that succeeded are
// the tunnel's, so they count as left over whichever way they came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/proxy_handshake.h"
#include "platform/socket_errors.h"

namespace tessiva::fuzz {

struct HandshakeRun {
  std::string sent;
  platform::ProxyHandshake::State state = platform::ProxyHandshake::State::kRunning;
  int error = 0;
  std::string reason;
  std::string leftover;

  bool operator==(const HandshakeRun&) const = default;
};

// `cut` 0: byte by byte; otherwise two pieces, the first `cut` long.
template <typename Make>
HandshakeRun RunHandshake(Make make, std::string_view answer, std::size_t cut) {
  using State = platform::ProxyHandshake::State;
  auto handshake = make();
  HandshakeRun run;
  run.sent = std::string(handshake->TakeOutput().View());
  std::size_t at = 0;
  while (at < answer.size() && run.state == State::kRunning) {
    const std::size_t size = cut == 0 ? 1 : (at == 0 ? std::min(cut, answer.size()) : answer.size() - at);
    run.state = handshake->Feed(answer.substr(at, size));
    run.sent += std::string(handshake->TakeOutput().View());
    at += size;
  }
  run.error = handshake->Error();
  run.reason = handshake->Reason();
  run.leftover = handshake->TakeLeftover();
  if (run.state == State::kDone) run.leftover += std::string(answer.substr(at));
  return run;
}

inline bool IsProxyError(int error) {
  return error >= platform::PROXY_E_TARGET_UNREACHABLE && error <= platform::PROXY_E_UNREACHABLE;
}

}  // namespace tessiva::fuzz
