// The system's count of the bytes a socket still holds unsent, over a
// loopback connection whose far end reads only when the test says so.
#include "platform/send_queue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tessiva::platform {
namespace {

class Connection {
 public:
  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    sender = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ::fcntl(sender, F_SETFL, ::fcntl(sender, F_GETFL) | O_NONBLOCK);
  }
  ~Connection() {
    ::close(sender);
    ::close(receiver);
  }
  // Writes until the system takes no more; the count written.
  std::size_t Fill() {
    const std::string block(64 * 1024, 'x');
    std::size_t written = 0;
    for (ssize_t n; (n = ::send(sender, block.data(), block.size(), MSG_NOSIGNAL)) > 0;)
      written += static_cast<std::size_t>(n);
    return written;
  }
  // Reads `count` bytes, waiting for them.
  void Take(std::size_t count) {
    char buffer[64 * 1024];
    while (count > 0) {
      pollfd ready{receiver, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
      const ssize_t n = ::recv(receiver, buffer, std::min(count, sizeof buffer), 0);
      ASSERT_GT(n, 0);
      count -= static_cast<std::size_t>(n);
    }
  }

  int sender = -1;
  int receiver = -1;
};

TEST(SendQueue, CountsWhatThePeerHasNotTakenAndNothingOnceItHas) {
  Connection connection;
  EXPECT_EQ(UnsentInSendQueue(connection.sender), 0u);
  // The far end reads nothing: what its buffer does not hold stays queued.
  const std::size_t written = connection.Fill();
  const std::size_t unsent = UnsentInSendQueue(connection.sender);
  EXPECT_GT(unsent, 0u);
  EXPECT_LE(unsent, written);
  connection.Take(written);
  // Everything read: the queue empties as the acknowledgements come.
  for (int i = 0; i < 10'000 && UnsentInSendQueue(connection.sender) > 0; ++i) ::usleep(1000);
  EXPECT_EQ(UnsentInSendQueue(connection.sender), 0u);
}

TEST(SendQueue, NoSocketNoCount) { EXPECT_EQ(UnsentInSendQueue(-1), 0u); }

}  // namespace
}  // namespace tessiva::platform
