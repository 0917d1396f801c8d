#include "platform/socket_errors.h"

#include <cerrno>

#include <asio.hpp>

namespace tessiva::platform {

namespace {

struct Mapping {
  std::error_code error;
  int code;  // a SocketError; an int where Winsock's macros of the same names stand
};

// The Asio constants stand for the platform's own values, so the table
// holds on every platform.
const Mapping kMappings[] = {
    {asio::error::interrupted, WSAEINTR},
    {asio::error::operation_aborted, WSAEINTR},  // a cancelled operation or a closed socket
    {asio::error::bad_descriptor, WSAEBADF},
    {asio::error::access_denied, WSAEACCES},
    {asio::error::no_permission, WSAEACCES},
    {asio::error::fault, WSAEFAULT},
    {asio::error::invalid_argument, WSAEINVAL},
    {asio::error::no_descriptors, WSAEMFILE},
    {asio::error::would_block, WSAEWOULDBLOCK},
    {asio::error::try_again, WSAEWOULDBLOCK},
    {asio::error::in_progress, WSAEINPROGRESS},
    {asio::error::already_started, WSAEALREADY},
    {asio::error::not_socket, WSAENOTSOCK},
    {asio::error::message_size, WSAEMSGSIZE},
    {asio::error::no_protocol_option, WSAENOPROTOOPT},
    {asio::error::operation_not_supported, WSAEOPNOTSUPP},
    {asio::error::address_family_not_supported, WSAEAFNOSUPPORT},
    {asio::error::address_in_use, WSAEADDRINUSE},
    {asio::error::network_down, WSAENETDOWN},
    {asio::error::network_unreachable, WSAENETUNREACH},
    {asio::error::network_reset, WSAENETRESET},
    {asio::error::connection_aborted, WSAECONNABORTED},
    {asio::error::connection_reset, WSAECONNRESET},
    // Sending into a connection that the peer has dropped.
    {asio::error::broken_pipe, WSAECONNRESET},
    {asio::error::no_buffer_space, WSAENOBUFS},
    {asio::error::no_memory, WSAENOBUFS},
    {asio::error::already_connected, WSAEISCONN},
    {asio::error::not_connected, WSAENOTCONN},
    {asio::error::shut_down, WSAESHUTDOWN},
    {asio::error::timed_out, WSAETIMEDOUT},
    {asio::error::connection_refused, WSAECONNREFUSED},
    {asio::error::host_unreachable, WSAEHOSTUNREACH},
    {asio::error::host_not_found, WSAHOST_NOT_FOUND},
    {asio::error::host_not_found_try_again, WSATRY_AGAIN},
    {asio::error::no_recovery, WSANO_RECOVERY},
    {asio::error::no_data, WSANO_DATA},
    {asio::error::service_not_found, WSATYPE_NOT_FOUND},
    {asio::error::socket_type_not_supported, WSAESOCKTNOSUPPORT},
#ifndef _WIN32
    // Asio names no constant for it, and its category matches no condition.
    {std::error_code(EADDRNOTAVAIL, asio::error::get_system_category()), WSAEADDRNOTAVAIL},
#endif
#ifdef EHOSTDOWN
    {std::error_code(EHOSTDOWN, asio::error::get_system_category()), WSAEHOSTDOWN},
#endif
};

class TlsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int code) const override { return SocketErrorDesc(code); }
};

const std::error_category& TheTlsCategory() {
  static const TlsCategory category;
  return category;
}

}  // namespace

std::error_code TlsError(SocketError code) { return {code, TheTlsCategory()}; }

int ToSocketError(const std::error_code& ec) {
  if (!ec) return 0;
  if (ec.category() == TheTlsCategory()) return ec.value();
  for (const Mapping& mapping : kMappings) {
    if (ec == mapping.error) return mapping.code;
  }
#ifdef _WIN32
  // Winsock's errors are these numbers already, in either category: the
  // system's, or Asio's own, which its operations report.
  if ((ec.category() == std::system_category() || ec.category() == asio::error::get_system_category()) &&
      ec.value() >= WSABASEERR && ec.value() < WSABASEERR + 2000) {
    return ec.value();
  }
#endif
  // Asio names no constant for it; the condition matches the platform's value.
  if (ec == std::errc::address_not_available) return WSAEADDRNOTAVAIL;
  return WSASYSCALLFAILURE;
}

std::string SocketErrorDesc(int code) {
  switch (code) {
    case 0: return "No error";
    case WSAEINTR: return "Operation cancelled or connection closed";
    case WSAEBADF: return "Bad socket handle";
    case WSAEACCES: return "Permission denied";
    case WSAEFAULT: return "Bad address";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open sockets";
    case WSAEWOULDBLOCK: return "Operation would block";
    case WSAEINPROGRESS: return "Operation now in progress";
    case WSAEALREADY: return "Operation already in progress";
    case WSAENOTSOCK: return "Not a socket";
    case WSAEMSGSIZE: return "Message too long";
    case WSAENOPROTOOPT: return "Bad protocol option";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case WSAEOPNOTSUPP: return "Operation not supported";
    case WSAEAFNOSUPPORT: return "Address family not supported";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Address not available";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETRESET: return "Connection dropped by network reset";
    case WSAECONNABORTED: return "Connection aborted";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEISCONN: return "Socket is already connected";
    case WSAENOTCONN: return "Socket is not connected";
    case WSAESHUTDOWN: return "Cannot send after socket shutdown";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSASYSCALLFAILURE: return "System call failure";
    case WSATYPE_NOT_FOUND: return "Service not found";
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Host not found, try again";
    case WSANO_RECOVERY: return "Name server failure";
    case WSANO_DATA: return "No address for this name";
    case TLS_E_UNTRUSTED: return "Server certificate not trusted";
    case TLS_E_HANDSHAKE: return "TLS handshake failed";
    case TLS_E_CAFILE_MISSING: return "CA file cannot be read";
    case TLS_E_CAFILE_INVALID: return "CA file holds no PEM certificate";
    case TLS_E_PLAINTEXT: return "Unencrypted data received after the request to start TLS";
    case TLS_E_CLIENT_CERT: return "The client certificate or its key cannot be used";
    case TLS_E_CLIENT_CERT_REFUSED: return "The server refused the client certificate";
    case TLS_E_PIN_MISMATCH: return "The server's key matches no pinned key";
    case PROXY_E_TARGET_UNREACHABLE: return "The proxy cannot reach the server";
    case PROXY_E_FORBIDDEN: return "The proxy's rules do not allow the connection";
    case PROXY_E_LOGIN_REQUIRED: return "The proxy requires a login";
    case PROXY_E_LOGIN_REFUSED: return "The proxy refused the login";
    case PROXY_E_PROTOCOL: return "The proxy's answer is not understood";
    case PROXY_E_REFUSED: return "The proxy refused the connection";
    case PROXY_E_UNREACHABLE: return "The proxy cannot be reached";
    default: return "Unknown socket error";
  }
}

}  // namespace tessiva::platform
