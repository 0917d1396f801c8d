// The Linux HTTP client loads libcurl at its first request, not before:
// a run without OAuth settings never has it in memory.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/curl_library.h"

namespace tessiva::platform {
namespace {

// A port of 127.0.0.1 that is bound but not listening: a connection to it
// is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no port to refuse on";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CurlLibraryTest, LoadedAtTheFirstRequestOnly) {
  // Not linked: the program and its tests start without it.
  ASSERT_FALSE(CurlLibraryLoaded());
  std::unique_ptr<HttpClient> client = MakeHttpClient({});
  EXPECT_FALSE(CurlLibraryLoaded()) << "a client made is no request yet";
  // Refused before any library is needed.
  const HttpResult plain = client->Get("http://127.0.0.1/");
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(plain));
  EXPECT_EQ(std::get<HttpFailure>(plain).kind, HttpFailureKind::kRefused);
  EXPECT_FALSE(CurlLibraryLoaded());

  RefusingPort port;
  const HttpResult refused = client->Get("https://127.0.0.1:" + std::to_string(port.port()) + "/");
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
  EXPECT_EQ(std::get<HttpFailure>(refused).kind, HttpFailureKind::kUnreachable) << std::get<HttpFailure>(refused).text;
  EXPECT_TRUE(CurlLibraryLoaded());
  std::string reason;
  EXPECT_NE(LoadCurlLibrary(&reason), nullptr) << reason;
}

}  // namespace
}  // namespace tessiva::platform
