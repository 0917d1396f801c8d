// The handshakes that open a tunnel through a proxy, without I/O: bytes
// in, bytes out. A SOCKS 5 proxy (with a user name and password where
// given) and an HTTP proxy's CONNECT (with Basic authentication where
// given). The server's name goes to the proxy, which resolves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_string.h"

namespace tessiva::platform {

enum class ProxyKind { kSocks5, kHttp };

// A proxy as /PROXY names it: socks5://[user:password@]host:port (socks5h
// the same), http://[user:password@]host:port.
struct ProxyAddress {
  ProxyKind kind = ProxyKind::kSocks5;
  std::string host;  // a name or an address, without brackets
  std::uint16_t port = 0;
  bool has_credentials = false;
  std::string user;
  SecretString password;
};

// nullopt for a text that names no proxy, with the reason (English) in
// `reason`. Percent-escapes in the user name and password are decoded; a
// SOCKS proxy takes at most 255 bytes of each.
std::optional<ProxyAddress> ParseProxyAddress(std::string_view text, std::string* reason = nullptr);

// One handshake's course. Output() is what to send now (it may carry the
// password: SecretString); Feed() takes what was received and consumes
// what belongs to the handshake. Once done, the bytes that came behind
// the proxy's answer are the tunnel's, in Leftover().
class ProxyHandshake {
 public:
  enum class State { kRunning, kDone, kFailed };

  virtual ~ProxyHandshake() = default;
  // The bytes to send before more is read; empty when none are owed.
  virtual SecretString TakeOutput() = 0;
  virtual State Feed(std::string_view received) = 0;
  State Current() const { return state_; }
  // A PROXY_E_ number (socket_errors.h) once failed.
  int Error() const { return error_; }
  // Why it failed, in English: the proxy's own words where it gave any.
  const std::string& Reason() const { return reason_; }
  std::string TakeLeftover() { return std::move(leftover_); }

 protected:
  State Fail(int error, std::string reason) {
    error_ = error;
    reason_ = std::move(reason);
    return state_ = State::kFailed;
  }
  State state_ = State::kRunning;
  int error_ = 0;
  std::string reason_;
  std::string leftover_;
};

// SOCKS 5: the methods offered (no login, and user name and password
// where given), the login, the request to connect to `host`, the reply.
class Socks5Handshake final : public ProxyHandshake {
 public:
  Socks5Handshake(const ProxyAddress& proxy, std::string host, std::uint16_t port);
  SecretString TakeOutput() override;
  State Feed(std::string_view received) override;

 private:
  enum class Step { kMethod, kLogin, kReply };
  State Take();

  std::string user_;
  SecretString password_;
  bool has_credentials_;
  std::string host_;
  std::uint16_t port_;
  Step step_ = Step::kMethod;
  SecretString output_;
  std::string input_;
};

// HTTP CONNECT: the request, then the answer's status line and header
// lines up to the empty line.
class HttpConnectHandshake final : public ProxyHandshake {
 public:
  HttpConnectHandshake(const ProxyAddress& proxy, const std::string& host, std::uint16_t port);
  SecretString TakeOutput() override;
  State Feed(std::string_view received) override;

  // The most an answer's head may take before the handshake gives up on it.
  static constexpr std::size_t kHeadLimit = 16 * 1024;

 private:
  bool has_credentials_;
  SecretString output_;
  std::string input_;
};

}  // namespace tessiva::platform
