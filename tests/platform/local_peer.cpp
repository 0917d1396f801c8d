/*
 * A TCP peer on loopback: the constructor starts listening, Accept takes a connection, and
 * reading, writing and closing then work on that one connection. The reads and Accept wait in poll
 * against a deadline fixed at the start of the call, so data trickling in does not extend the
 * limit. Failed setup or sending throws, while a timeout shows as false or a short result.
 */
#include "local_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tessiva::platform::testing {

namespace {

int ListenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Less than a whole millisecond left counts as expired. Without that check a negative remainder
// would reach poll, which takes it as no limit at all. A closed or reset connection also counts as
// readable, so the following recv reports it.
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

LocalPeer::LocalPeer() { listener_ = ListenOnLoopback(&port_); }

LocalPeer::~LocalPeer() {
  Close();
  ::close(listener_);
}

// connection_ is overwritten, so Close belongs before a further Accept.
bool LocalPeer::Accept(int timeout_ms) {
  if (!WaitReadable(listener_, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))) return false;
  connection_ = ::accept(listener_, nullptr, nullptr);
  return connection_ >= 0;
}

void LocalPeer::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. send may take only part, hence the loop.
    const ssize_t n = ::send(connection_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("peer send failed");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string LocalPeer::Read(std::size_t size, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string result;
  char buffer[65536];
  while (result.size() < size && WaitReadable(connection_, deadline)) {
    // Never takes more than was asked for, leaving the rest for the next read: for 100000 bytes,
    // at most 65536 first, then at most 34464 after a full buffer.
    const ssize_t n = ::recv(connection_, buffer, std::min(sizeof buffer, size - result.size()), 0);
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

std::string LocalPeer::ReadToEnd(int timeout_ms, bool* ended, bool* reset) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string result;
  char buffer[65536];
  if (ended) *ended = false;
  if (reset) *reset = false;
  while (WaitReadable(connection_, deadline)) {
    const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
    if (n > 0) {
      result.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (ended) *ended = true;
    // A reset sets both flags, an orderly end only ended, and a timeout neither.
    if (reset) *reset = n < 0 && errno == ECONNRESET;
    break;
  }
  return result;
}

void LocalPeer::Close(bool reset) {
  // Makes a repeated Close harmless, as when the destructor follows an explicit one.
  if (connection_ < 0) return;
  if (reset) {
    // Lingering switched on with zero seconds makes close send a reset instead of the orderly end.
    linger option{1, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  ::close(connection_);
  connection_ = -1;
}

std::string UnusedPort() {
  int port = 0;
  ::close(ListenOnLoopback(&port));
  return std::to_string(port);
}

}  // namespace tessiva::platform::testing
