// The far end of a connection in the socket tests: listens on 127.0.0.1 on
// a port of its own and talks through plain blocking calls, each with a
// time limit, so that no test can hang on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::platform::testing {

class LocalPeer {
 public:
  LocalPeer();  // listening
  ~LocalPeer();
  LocalPeer(const LocalPeer&) = delete;
  LocalPeer& operator=(const LocalPeer&) = delete;

  std::string Port() const { return std::to_string(port_); }

  // Takes the next connection; false when none came in time.
  bool Accept(int timeout_ms = 5000);
  void Write(std::string_view data);
  // Up to `size` bytes, fewer if the time runs out or the stream ends.
  std::string Read(std::size_t size, int timeout_ms = 5000);
  // Everything up to the end of the stream. `ended` tells whether the end
  // came in time, `reset` whether the connection was reset.
  std::string ReadToEnd(int timeout_ms = 10000, bool* ended = nullptr, bool* reset = nullptr);
  // Closes in order; with `reset`, resets the connection instead.
  void Close(bool reset = false);

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::string UnusedPort();

}  // namespace tessiva::platform::testing
