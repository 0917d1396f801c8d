// The byte stream under TAsyncSocket once a connection stands. Plain TCP
// now; an encrypting layer can stand in its place with the same calls,
// without the socket's users noticing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

namespace tessiva::platform {

class Transport {
 public:
  using IoDone = std::function<void(const std::error_code&, std::size_t)>;
  using Done = std::function<void(const std::error_code&)>;

  virtual ~Transport() = default;

  // Reads at least one byte of what has arrived into `into`; the end of
  // the stream comes as asio::error::eof. `into` must stay valid until `done`.
  virtual void AsyncReadSome(asio::mutable_buffer into, IoDone done) = 0;
  // Writes all of `data`, or fails. `data` must stay valid until `done`.
  virtual void AsyncWrite(asio::const_buffer data, IoDone done) = 0;
  // Ends this side's sending: the peer reads the end of the stream.
  virtual void AsyncShutdownSend(Done done) = 0;
  // Closes at once. `reset` drops unsent data and resets the connection
  // instead of ending it in order. Pending operations then complete with
  // asio::error::operation_aborted. The transport outlives its operations.
  virtual void Close(bool reset) = 0;
};

// Takes over a connected TCP socket.
std::shared_ptr<Transport> MakeTcpTransport(asio::ip::tcp::socket socket);

}  // namespace tessiva::platform
