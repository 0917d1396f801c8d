/*
 * Implements Transport directly on an asio TCP socket, which the transport owns once
 * MakeTcpTransport has moved it in. Reads, writes and the posted result of a shutdown hold a
 * shared_ptr to the transport, so it lives until their handlers are done even if the caller lets
 * go of it.
 */
#include <asio.hpp>

#include "platform/transport.h"

namespace tessiva::platform {

namespace {

class TcpTransport : public Transport, public std::enable_shared_from_this<TcpTransport> {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override {
    socket_.async_read_some(into, [self = shared_from_this(), done = std::move(done)](
                                      const std::error_code& ec, std::size_t n) { done(ec, n); });
  }

  void AsyncWrite(asio::const_buffer data, IoDone done) override {
    // Goes on through partial writes until all of data is sent or an error ends it, so no other
    // write may start before done runs.
    asio::async_write(socket_, data, [self = shared_from_this(), done = std::move(done)](
                                         const std::error_code& ec, std::size_t n) { done(ec, n); });
  }

  void AsyncShutdownSend(Done done) override {
    std::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    // The shutdown has already happened; posting its result keeps done from running inside this
    // call.
    asio::post(socket_.get_executor(), [self = shared_from_this(), done = std::move(done), ec] { done(ec); });
  }

  void Close(bool reset) override {
    // Errors here are of no use to anyone: the connection is being given up.
    std::error_code ignored;
    // Linger with a timeout of 0 makes the close drop unsent data and send a reset, so it has to
    // be set before close.
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void Cancel() override {
    std::error_code ignored;  // nothing under way is no fault
    socket_.cancel(ignored);
  }

  asio::any_io_executor GetExecutor() override { return socket_.get_executor(); }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace

std::shared_ptr<Transport> MakeTcpTransport(asio::ip::tcp::socket socket) {
  return std::make_shared<TcpTransport>(std::move(socket));
}

}  // namespace tessiva::platform
