// A plain blocking TCP client for tests that play the client's side of a
// dialogue by hand: connect to 127.0.0.1, send bytes, read reply lines.
// Every read waits at most `timeout`, so a silent peer cannot hang a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::test {

class LineClient {
 public:
  // Throws std::system_error when the connection is refused.
  explicit LineClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Sends all of `bytes` in one write; false when the peer is gone.
  bool Send(std::string_view bytes);
  // The next line without its CR LF; nullopt when the peer closed first
  // or nothing came in time.
  std::optional<std::string> ReadLine();
  // Everything that arrives until the peer closes, or nullopt when it
  // does not close in time.
  std::optional<std::string> ReadUntilClosed();
  // True when nothing arrives (and the peer does not close) for `quiet`.
  bool StaysSilent(std::chrono::milliseconds quiet);
  void Close();

 private:
  // Waits for and takes what arrives; false on close, error or time-out.
  bool Receive(std::chrono::milliseconds wait, bool& closed);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string input_;
};

}  // namespace tessiva::test
