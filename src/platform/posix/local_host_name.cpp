/*
 * Gets the host name from the system and reports failure or excess length as ESocketException.
 */
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/async_socket.h"
#include "platform/socket_errors.h"

namespace tessiva::platform {

std::string TAsyncSocket::LocalHostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so even a name cut without a terminator ends.
  if (gethostname(name, sizeof name - 1) != 0) {
    const int code = ToSocketError(std::error_code(errno, std::system_category()));
    throw ESocketException("Cannot get the local host name: " + SocketErrorDesc(code));
  }
  std::string result(name);
  // Callers keep it in 64 bytes with the terminating zero.
  if (result.size() > 63) throw ESocketException("Local host name longer than 63 characters");
  return result;
}

}  // namespace tessiva::platform
