#include "platform/loopback_listener.h"

#include <asio.hpp>

#include <array>
#include <functional>
#include <stdexcept>
#include <vector>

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

// The acceptor is declared after the context, so it is destroyed first, while the context it
// refers to still exists.
struct LoopbackListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

LoopbackListener::LoopbackListener() : state_(std::make_unique<State>()) {
  // Port 0 lets the system choose a free port; Port() reads the choice back from the bound socket.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  asio::error_code error;
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on 127.0.0.1: " + error.message());
}

LoopbackListener::~LoopbackListener() = default;

std::uint16_t LoopbackListener::Port() const { return state_->acceptor.local_endpoint().port(); }

namespace {

// One browser connection: its request read until the end of its headers.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(asio::io_context& io) : socket(io) {}
  // The buffer may have held the secret target, so it is wiped once the last owner lets go of the
  // connection.
  ~Connection() { WipeSecret(buffer.data(), buffer.size()); }

  tcp::socket socket;
  std::array<char, 2048> buffer{};
  SecretString request;
};

}  // namespace

std::optional<SecretString> LoopbackListener::WaitForRequest(std::string_view wanted, std::string_view page,
                                                            std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::io_context& io = state_->io;
  std::optional<SecretString> target;
  // A browser may open more than one connection (a speculative one that
  // stays silent, the favicon's): all are read side by side, and the
  // first request that is the redirect ends the wait.
  std::vector<std::shared_ptr<Connection>> open;

  const auto answer = [&](Connection& connection) {
    const std::string_view text = connection.request.View();
    std::string_view status = "404 Not Found";
    std::string_view body = "<!DOCTYPE html><title>Tessiva</title>";
    if (!target && text.starts_with("GET ")) {
      const std::size_t end = text.find(' ', 4);
      // "GET /cb?x=1 HTTP/1.1" gives "/cb?x=1", from index 4 to the next blank. Without a second
      // blank the target is empty and the answer stays 404.
      const std::string_view request_target = text.substr(4, end == std::string_view::npos ? 0 : end - 4);
      const std::size_t query = request_target.find('?');
      if (query != std::string_view::npos && request_target.find(wanted, query) != std::string_view::npos) {
        target = SecretString(request_target);
        status = "200 OK";
        body = page;
      }
    }
    const std::string response = Response(status, body);
    asio::error_code ignored;
    // Errors are dropped here: a wanted target is already kept, so a browser that has gone away
    // loses only its page.
    asio::write(connection.socket, asio::buffer(response), ignored);
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
  };

  std::function<void(std::shared_ptr<Connection>)> read;
  read = [&](std::shared_ptr<Connection> connection) {
    Connection& c = *connection;
    c.socket.async_read_some(asio::buffer(c.buffer), [&, connection](const asio::error_code& error, std::size_t size) {
      if (error) return;
      connection->request.Append(std::string_view(connection->buffer.data(), size));
      // The size is checked after each piece of at most 2048 bytes, so reading stops at 18432
      // bytes at the latest.
      if (connection->request.View().find("\r\n\r\n") != std::string_view::npos ||
          connection->request.Size() > kMostRequestBytes) {
        answer(*connection);
        return;
      }
      read(connection);
    });
  };

  std::function<void()> accept;
  accept = [&] {
    auto connection = std::make_shared<Connection>(io);
    open.push_back(connection);
    state_->acceptor.async_accept(connection->socket, [&, connection](const asio::error_code& error) {
      if (error) return;
      read(connection);
      accept();
    });
  };

  // A context that ran out of work, as an earlier wait leaves it, runs nothing until it is
  // restarted.
  io.restart();
  accept();
  while (!target && std::chrono::steady_clock::now() < deadline) {
    // A result of 0 means either the deadline or no work left; stopped() tells the second, where
    // waiting on would bring nothing.
    if (io.run_one_until(deadline) == 0 && io.stopped()) break;
  }
  // Whatever is still open or pending ends here, its handlers run before
  // the state they use goes.
  asio::error_code ignored;
  state_->acceptor.cancel(ignored);
  for (const auto& connection : open) connection->socket.close(ignored);
  // The loop may have left the context stopped, and poll would then run none of the cancelled
  // handlers.
  io.restart();
  io.poll();
  return target;
}

}  // namespace tessiva::platform
