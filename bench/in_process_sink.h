// A discard SMTP server on a thread of its own, for the microbenchmarks:
// 127.0.0.1 on a port it picks, one connection after another, until it is
// destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <asio.hpp>

#include "discard_protocol.h"

namespace tessiva::bench {

class InProcessSink {
 public:
  explicit InProcessSink(std::string rset_reply = "250 ok\r\n")
      : acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        rset_reply_(std::move(rset_reply)),
        thread_([this] { Run(); }) {}

  // The clients' connections must be closed first: the connection being
  // served is read to its end.
  ~InProcessSink() {
    stopping_ = true;
    // An accept that waits is woken by a connection of our own.
    std::error_code ignored;
    asio::ip::tcp::socket waker(context_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Run() {
    for (;;) {
      asio::ip::tcp::socket socket(context_);
      std::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      Serve(socket);
    }
  }

  void Serve(asio::ip::tcp::socket& socket) {
    std::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    asio::write(socket, asio::buffer(std::string_view("220 sink ready\r\n")), ec);
    DiscardProtocol protocol;
    protocol.rset_reply = rset_reply_;
    const auto block = std::make_unique<char[]>(kBlock);
    std::string replies;
    while (!ec) {
      const std::size_t n = socket.read_some(asio::buffer(block.get(), kBlock), ec);
      if (ec) return;
      replies.clear();
      const bool more = protocol.Take({block.get(), n}, replies);
      if (!replies.empty()) asio::write(socket, asio::buffer(replies), ec);
      if (!more) return;
    }
  }

  static constexpr std::size_t kBlock = 1 << 20;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::string rset_reply_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: it starts once the rest stands
};

}  // namespace tessiva::bench
