// The browser's redirect to this machine: one request taken among the
// connections a browser opens, each answered.
#include "platform/loopback_listener.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <string>
#include <thread>

namespace tessiva::platform {
namespace {

using tcp = asio::ip::tcp;

// Sends `request` and reads the answer to its end.
std::string Exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string answer;
  asio::error_code error;
  asio::read(socket, asio::dynamic_buffer(answer), error);
  return answer;
}

TEST(LoopbackListenerTest, TheRedirectAmongASilentConnectionAndAFavicon) {
  LoopbackListener listener;
  ASSERT_NE(listener.Port(), 0);
  std::string favicon, redirect;
  asio::io_context io;
  tcp::socket silent(io);  // a browser's speculative connection, never used
  silent.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), listener.Port()));
  std::thread browser([&] {
    favicon = Exchange(listener.Port(), "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    redirect = Exchange(listener.Port(), "GET /?code=abc%2Fd&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  });
  const std::optional<SecretString> target =
      listener.WaitForRequest("state=", "<p>angekommen</p>", std::chrono::seconds(60));
  browser.join();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->View(), "/?code=abc%2Fd&state=xyz");
  EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404 ")) << favicon;
  EXPECT_TRUE(redirect.starts_with("HTTP/1.1 200 OK\r\n")) << redirect;
  EXPECT_TRUE(redirect.ends_with("\r\n\r\n<p>angekommen</p>")) << redirect;
  EXPECT_NE(redirect.find("Content-Length: 17\r\n"), std::string::npos) << redirect;
}

TEST(LoopbackListenerTest, NothingWhenNoRedirectCame) {
  LoopbackListener listener;
  EXPECT_EQ(listener.WaitForRequest("state=", "", std::chrono::seconds(0)), std::nullopt);
}

}  // namespace
}  // namespace tessiva::platform
