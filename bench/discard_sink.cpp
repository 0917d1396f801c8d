// A discard SMTP server for measurements: reads in large blocks, answers at
// once, keeps nothing, so that the server is out of the way of the client
// being measured. Serves one connection after another until it is killed.
// Usage: discard_sink PORT_FILE  (binds 127.0.0.1 on a free port and
// writes the port number to PORT_FILE)
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "discard_protocol.h"

namespace {

using asio::ip::tcp;

void Serve(tcp::socket& socket) {
  socket.set_option(tcp::no_delay(true));
  asio::write(socket, asio::buffer(std::string_view("220 discard sink ready\r\n")));
  constexpr std::size_t kBlock = 1 << 20;
  const auto block = std::make_unique<char[]>(kBlock);
  tessiva::bench::DiscardProtocol protocol;
  std::string replies;
  for (;;) {
    std::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(block.get(), kBlock), ec);
    if (ec) return;
    replies.clear();
    const bool more = protocol.Take({block.get(), n}, replies);
    if (!replies.empty()) asio::write(socket, asio::buffer(replies), ec);
    if (ec || !more) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT_FILE\n", argv[0]);
    return 2;
  }
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Written whole, then renamed, so that a reader never sees half a number.
  const std::string partial = std::string(argv[1]) + ".partial";
  if (std::FILE* f = std::fopen(partial.c_str(), "w")) {
    std::fprintf(f, "%d\n", acceptor.local_endpoint().port());
    std::fclose(f);
  }
  if (std::rename(partial.c_str(), argv[1]) != 0) {
    std::perror("port file");
    return 1;
  }
  for (;;) {
    tcp::socket socket(context);
    std::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    try {
      Serve(socket);
    } catch (const std::system_error&) {
      // A client gone in the middle: the next one is served all the same.
    }
  }
}
