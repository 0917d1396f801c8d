// Socket error codes. The client speaks in Windows socket numbers on every
// platform, so that a user sees the same "(Winsock error #10061)" anywhere.
#pragma once

#include <string>
#include <system_error>

namespace tessiva::platform {

#ifdef _WIN32
// Winsock defines these names as macros of the same numbers. The names are
// ours inside the enumeration; after it the macros are as they were.
#pragma push_macro("WSAEINTR")
#pragma push_macro("WSAEBADF")
#pragma push_macro("WSAEACCES")
#pragma push_macro("WSAEFAULT")
#pragma push_macro("WSAEINVAL")
#pragma push_macro("WSAEMFILE")
#pragma push_macro("WSAEWOULDBLOCK")
#pragma push_macro("WSAEINPROGRESS")
#pragma push_macro("WSAEALREADY")
#pragma push_macro("WSAENOTSOCK")
#pragma push_macro("WSAEMSGSIZE")
#pragma push_macro("WSAENOPROTOOPT")
#pragma push_macro("WSAESOCKTNOSUPPORT")
#pragma push_macro("WSAEOPNOTSUPP")
#pragma push_macro("WSAEAFNOSUPPORT")
#pragma push_macro("WSAEADDRINUSE")
#pragma push_macro("WSAEADDRNOTAVAIL")
#pragma push_macro("WSAENETDOWN")
#pragma push_macro("WSAENETUNREACH")
#pragma push_macro("WSAENETRESET")
#pragma push_macro("WSAECONNABORTED")
#pragma push_macro("WSAECONNRESET")
#pragma push_macro("WSAENOBUFS")
#pragma push_macro("WSAEISCONN")
#pragma push_macro("WSAENOTCONN")
#pragma push_macro("WSAESHUTDOWN")
#pragma push_macro("WSAETIMEDOUT")
#pragma push_macro("WSAECONNREFUSED")
#pragma push_macro("WSAEHOSTDOWN")
#pragma push_macro("WSAEHOSTUNREACH")
#pragma push_macro("WSASYSCALLFAILURE")
#pragma push_macro("WSATYPE_NOT_FOUND")
#pragma push_macro("WSAHOST_NOT_FOUND")
#pragma push_macro("WSATRY_AGAIN")
#pragma push_macro("WSANO_RECOVERY")
#pragma push_macro("WSANO_DATA")
#undef WSAEINTR
#undef WSAEBADF
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEINVAL
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAEINPROGRESS
#undef WSAEALREADY
#undef WSAENOTSOCK
#undef WSAEMSGSIZE
#undef WSAENOPROTOOPT
#undef WSAESOCKTNOSUPPORT
#undef WSAEOPNOTSUPP
#undef WSAEAFNOSUPPORT
#undef WSAEADDRINUSE
#undef WSAEADDRNOTAVAIL
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAENETRESET
#undef WSAECONNABORTED
#undef WSAECONNRESET
#undef WSAENOBUFS
#undef WSAEISCONN
#undef WSAENOTCONN
#undef WSAESHUTDOWN
#undef WSAETIMEDOUT
#undef WSAECONNREFUSED
#undef WSAEHOSTDOWN
#undef WSAEHOSTUNREACH
#undef WSASYSCALLFAILURE
#undef WSATYPE_NOT_FOUND
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA
#endif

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

  // TLS, in a range Winsock leaves free. The reason stands in the socket's
  // TlsSession().
  TLS_E_UNTRUSTED = 10901,       // the certificate: not trusted, expired, or for another name
  TLS_E_HANDSHAKE = 10902,       // no session agreed: protocol too old, no common cipher, a bad message
  TLS_E_CAFILE_MISSING = 10903,  // the file of extra CA certificates cannot be read
  TLS_E_CAFILE_INVALID = 10904,  // that file holds no PEM certificate
  TLS_E_PLAINTEXT = 10905,       // unencrypted bytes received behind the request to start TLS
  TLS_E_CLIENT_CERT = 10906,     // the client certificate or its key cannot serve: unreadable, none, not matching
  TLS_E_CLIENT_CERT_REFUSED = 10907,  // the server refused the client certificate, or wanted one
  TLS_E_PIN_MISMATCH = 10908,    // no certificate the server sent has a pinned key; the reason names its key

  // The proxy the connection goes through, in the same free range. The
  // reason, with the proxy's own words where it gave any, stands in the
  // socket's ProxyReason().
  PROXY_E_TARGET_UNREACHABLE = 10911,  // the proxy cannot reach the server (SOCKS unreachable, refused, TTL; HTTP 502, 504)
  PROXY_E_FORBIDDEN = 10912,           // the proxy's rules forbid it (SOCKS not allowed, no acceptable method; HTTP 403)
  PROXY_E_LOGIN_REQUIRED = 10913,      // the proxy wants a login and none was given (HTTP 407, 401)
  PROXY_E_LOGIN_REFUSED = 10914,       // the proxy refused the login given (SOCKS, HTTP 407, 401)
  PROXY_E_PROTOCOL = 10915,            // the proxy's answer is none of its protocol
  PROXY_E_REFUSED = 10916,             // the proxy refused with another HTTP status
  PROXY_E_UNREACHABLE = 10917,         // the proxy itself cannot be reached (its lookup or connection failed)
};

#ifdef _WIN32
#pragma pop_macro("WSAEINTR")
#pragma pop_macro("WSAEBADF")
#pragma pop_macro("WSAEACCES")
#pragma pop_macro("WSAEFAULT")
#pragma pop_macro("WSAEINVAL")
#pragma pop_macro("WSAEMFILE")
#pragma pop_macro("WSAEWOULDBLOCK")
#pragma pop_macro("WSAEINPROGRESS")
#pragma pop_macro("WSAEALREADY")
#pragma pop_macro("WSAENOTSOCK")
#pragma pop_macro("WSAEMSGSIZE")
#pragma pop_macro("WSAENOPROTOOPT")
#pragma pop_macro("WSAESOCKTNOSUPPORT")
#pragma pop_macro("WSAEOPNOTSUPP")
#pragma pop_macro("WSAEAFNOSUPPORT")
#pragma pop_macro("WSAEADDRINUSE")
#pragma pop_macro("WSAEADDRNOTAVAIL")
#pragma pop_macro("WSAENETDOWN")
#pragma pop_macro("WSAENETUNREACH")
#pragma pop_macro("WSAENETRESET")
#pragma pop_macro("WSAECONNABORTED")
#pragma pop_macro("WSAECONNRESET")
#pragma pop_macro("WSAENOBUFS")
#pragma pop_macro("WSAEISCONN")
#pragma pop_macro("WSAENOTCONN")
#pragma pop_macro("WSAESHUTDOWN")
#pragma pop_macro("WSAETIMEDOUT")
#pragma pop_macro("WSAECONNREFUSED")
#pragma pop_macro("WSAEHOSTDOWN")
#pragma pop_macro("WSAEHOSTUNREACH")
#pragma pop_macro("WSASYSCALLFAILURE")
#pragma pop_macro("WSATYPE_NOT_FOUND")
#pragma pop_macro("WSAHOST_NOT_FOUND")
#pragma pop_macro("WSATRY_AGAIN")
#pragma pop_macro("WSANO_RECOVERY")
#pragma pop_macro("WSANO_DATA")
#endif

// Maps an error of the operating system or of the resolver to its number:
// 0 for no error, WSASYSCALLFAILURE for one that has no number of its own.
// The end of a stream is no error and has no number; callers test for it.
int ToSocketError(const std::error_code& ec);

// One of the TLS_E_ numbers as an error code; ToSocketError gives the
// number back.
std::error_code TlsError(SocketError code);

// A short English description of a socket error code ("Unknown socket
// error" for a number not listed above).
std::string SocketErrorDesc(int code);

}  // namespace tessiva::platform
