#include "platform/socket_errors.h"

#include <asio.hpp>

#include "platform/async_socket.h"

namespace tessiva::platform {

std::string TAsyncSocket::LocalHostName() {
  // Asio has started Winsock, which the host name comes from.
  std::error_code ec;
  std::string result = asio::ip::host_name(ec);
  if (ec) throw ESocketException("Cannot get the local host name: " + SocketErrorDesc(ToSocketError(ec)));
  // Callers keep it in 64 bytes with the terminating zero.
  if (result.size() > 63) throw ESocketException("Local host name longer than 63 characters");
  return result;
}

}  // namespace tessiva::platform
