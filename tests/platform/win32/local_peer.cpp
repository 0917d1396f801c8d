// The test peer on Winsock: the same blocking calls with time limits.
#include "platform/local_peer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tessiva::platform::testing {

namespace {

// Winsock is started once for the test program and stays started.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

SOCKET AsSocket(int fd) { return static_cast<SOCKET>(fd); }

int ListenOnLoopback(int* port) {
  StartWinsock();
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::closesocket(fd);
    throw std::runtime_error("bind/listen failed");
  }
  int length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  // Socket handles are small numbers; the header keeps them in an int.
  return static_cast<int>(fd);
}

// `failed` tells whether the connection reported an error (a reset).
bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline, bool* failed = nullptr) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  WSAPOLLFD entry{AsSocket(fd), POLLRDNORM, 0};
  const bool ready = ::WSAPoll(&entry, 1, static_cast<int>(left.count())) > 0;
  if (failed) *failed = ready && (entry.revents & POLLERR) != 0;
  return ready;
}

}  // namespace

LocalPeer::LocalPeer() { listener_ = ListenOnLoopback(&port_); }

LocalPeer::~LocalPeer() {
  Close();
  ::closesocket(AsSocket(listener_));
}

bool LocalPeer::Accept(int timeout_ms) {
  if (!WaitReadable(listener_, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))) return false;
  const SOCKET connection = ::accept(AsSocket(listener_), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return false;
  connection_ = static_cast<int>(connection);
  return true;
}

void LocalPeer::Write(std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(AsSocket(connection_), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
    if (n == SOCKET_ERROR) throw std::runtime_error("peer send failed");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string LocalPeer::Read(std::size_t size, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string result;
  char buffer[65536];
  while (result.size() < size && WaitReadable(connection_, deadline)) {
    const int n = ::recv(AsSocket(connection_), buffer, static_cast<int>(std::min(sizeof buffer, size - result.size())), 0);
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
  bool failed = false;
  while (WaitReadable(connection_, deadline, &failed)) {
    const int n = ::recv(AsSocket(connection_), buffer, sizeof buffer, 0);
    if (n > 0) {
      result.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (ended) *ended = true;
    // Wine's recv reads a reset as an orderly end; its poll still tells.
    if (reset) *reset = failed || (n == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET);
    break;
  }
  return result;
}

void LocalPeer::Close(bool reset) {
  if (connection_ < 0) return;
  if (reset) {
    linger option{1, 0};
    ::setsockopt(AsSocket(connection_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
  }
  ::closesocket(AsSocket(connection_));
  connection_ = -1;
}

std::string UnusedPort() {
  int port = 0;
  ::closesocket(AsSocket(ListenOnLoopback(&port)));
  return std::to_string(port);
}

}  // namespace tessiva::platform::testing
