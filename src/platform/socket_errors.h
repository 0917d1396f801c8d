// Socket error codes. The client speaks in Windows socket numbers on every
// platform, so that a user sees the same "(Winsock error #10061)" anywhere.
#pragma once

#include <string>
#include <system_error>

namespace tessiva::platform {

enum SocketError : int {
  WSAEINTR = 10004,        // also: the connection was closed
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEMSGSIZE = 10040,
  WSAENOPROTOOPT = 10042,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSASYSCALLFAILURE = 10107,  // an error with no number of its own
  WSATYPE_NOT_FOUND = 10109,  // unknown service name
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// Maps an error of the operating system or of the resolver to its number:
// 0 for no error, WSASYSCALLFAILURE for one that has no number of its own.
// The end of a stream is no error and has no number; callers test for it.
int ToSocketError(const std::error_code& ec);

// A short English description of a socket error code ("Unknown socket
// error" for a number not listed above).
std::string SocketErrorDesc(int code);

}  // namespace tessiva::platform
