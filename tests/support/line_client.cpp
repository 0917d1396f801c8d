/*
 * Drives one TCP connection to a loopback port. Received bytes gather in input_, which the reading
 * methods share: Receive() appends what arrived, ReadLine() cuts one line off the front, and
 * ReadUntilClosed() hands over the rest. Both set one deadline at the start, so a peer that
 * trickles bytes cannot stretch the wait.
 */
#include "support/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tessiva::test {

LineClient::LineClient(std::uint16_t port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Close() may change errno, so it is saved first. The destructor does not run when a
    // constructor throws, so the socket is closed here.
    int error = errno;
    Close();
    throw std::system_error(error, std::generic_category(), "connect to 127.0.0.1:" + std::to_string(port));
  }
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

LineClient::~LineClient() { Close(); }

void LineClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a gone peer an error return instead of a SIGPIPE that would end the test
    // program.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LineClient::Receive(std::chrono::milliseconds wait, bool& closed) {
  closed = false;
  pollfd watched{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char block[65536];
  ssize_t count = ::recv(fd_, block, sizeof block, 0);
  // An orderly end (0) and an error (-1) both count as closed; false with closed unset means a
  // time-out or a failed poll.
  if (count <= 0) {
    closed = true;
    return false;
  }
  input_.append(block, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> LineClient::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    // With "abc\r\nde" buffered, this returns "abc" and keeps "de" for the next call.
    std::size_t end = input_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = input_.substr(0, end);
      input_.erase(0, end + 2);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool closed;
    if (left.count() <= 0 || !Receive(left, closed)) return std::nullopt;
  }
}

std::optional<std::string> LineClient::ReadUntilClosed() {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool closed;
    if (left.count() > 0 && Receive(left, closed)) continue;
    if (!closed) return std::nullopt;
    return std::exchange(input_, {});
  }
}

bool LineClient::StaysSilent(std::chrono::milliseconds quiet) {
  bool closed;
  // Bytes left over from an earlier read count as not silent, without any wait.
  return input_.empty() && !Receive(quiet, closed) && !closed;
}

}  // namespace tessiva::test
