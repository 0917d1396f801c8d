#include "platform/loopback_listener.h"

#include <asio.hpp>

#include <array>
#include <functional>
#include <stdexcept>

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

using tcp = asio::ip::tcp;

// A request line and headers longer than this are no browser's redirect.
constexpr std::size_t kMostRequestBytes = 16 * 1024;

std::string Response(std::string_view status, std::string_view page) {
  std::string response = "HTTP/1.1 " + std::string(status) +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "Connection: close\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n";
  response += page;
  return response;
}

}  // namespace

struct LoopbackListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

LoopbackListener::LoopbackListener() : state_(std::make_unique<State>()) {
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  asio::error_code error;
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on 127.0.0.1: " + error.message());
}

LoopbackListener::~LoopbackListener() = default;

std::uint16_t LoopbackListener::Port() const { return state_->acceptor.local_endpoint().port(); }

std::optional<SecretString> LoopbackListener::WaitForRequest(std::string_view wanted, std::string_view page,
                                                            std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<SecretString> target;
  while (!target && std::chrono::steady_clock::now() < deadline) {
    tcp::socket socket(state_->io);
    SecretString request;
    bool done = false;
    std::array<char, 2048> buffer{};
    std::function<void()> read_more;
    read_more = [&] {
      socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& error, std::size_t size) {
        if (error) {
          done = true;
          return;
        }
        request.Append(std::string_view(buffer.data(), size));
        if (request.View().find("\r\n\r\n") != std::string_view::npos || request.Size() > kMostRequestBytes) {
          done = true;
          return;
        }
        read_more();
      });
    };
    state_->acceptor.async_accept(socket, [&](const asio::error_code& error) {
      if (error) {
        done = true;
        return;
      }
      read_more();
    });
    state_->io.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) {
      state_->io.run_one_until(deadline);
    }
    if (!done) {
      asio::error_code ignored;
      state_->acceptor.cancel(ignored);
      socket.close(ignored);
      state_->io.restart();
      state_->io.poll();
      break;
    }
    const std::string_view text = request.View();
    // "GET <target> HTTP/1.1"
    std::string_view answer_status = "404 Not Found";
    std::string_view answer_page = "<!DOCTYPE html><title>Tessiva</title>";
    if (text.starts_with("GET ")) {
      const std::size_t end = text.find(' ', 4);
      const std::string_view request_target = text.substr(4, end == std::string_view::npos ? 0 : end - 4);
      const std::size_t query = request_target.find('?');
      if (query != std::string_view::npos && request_target.find(wanted, query) != std::string_view::npos) {
        target = SecretString(request_target);
        answer_status = "200 OK";
        answer_page = page;
      }
    }
    const std::string response = Response(answer_status, answer_page);
    asio::error_code ignored;
    asio::write(socket, asio::buffer(response), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    WipeSecret(buffer.data(), buffer.size());
  }
  return target;
}

}  // namespace tessiva::platform
