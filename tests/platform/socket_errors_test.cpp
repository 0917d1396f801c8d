/*
 * Checks how error codes from the system, the resolver, Asio and the TLS layer become Winsock
 * numbers, and how those numbers become fixed English texts. Each row of one table goes through
 * both steps. The text is looked up from the expected number, not from the computed one, so a
 * failure shows which of the two steps is wrong.
 */
#include "platform/socket_errors.h"

#include <gtest/gtest.h>

#include <asio.hpp>

namespace tessiva::platform {
namespace {

TEST(SocketErrorsTest, OperatingSystemAndResolverErrorsGetWindowsNumbersAndTexts) {
  struct Case {
    // Holds a category besides its value, and the same value in another category is a different
    // error.
    std::error_code error;
    int code;
    const char* text;
  };
  // Several errors may share a number: broken_pipe and connection_reset both give 10054. One error
  // may also arrive in several categories, as the rows for 10049 show, and must give the same
  // number from each.
  const Case cases[] = {
      {{}, 0, "No error"},
      {asio::error::connection_refused, 10061, "Connection refused"},
      {asio::error::timed_out, 10060, "Connection timed out"},
      {asio::error::connection_reset, 10054, "Connection reset by peer"},
      {asio::error::broken_pipe, 10054, "Connection reset by peer"},
      {asio::error::host_unreachable, 10065, "No route to host"},
      {asio::error::network_unreachable, 10051, "Network is unreachable"},
      {asio::error::operation_aborted, 10004, "Operation cancelled or connection closed"},
      {asio::error::host_not_found, 11001, "Host not found"},
      {asio::error::host_not_found_try_again, 11002, "Host not found, try again"},
      {asio::error::service_not_found, 10109, "Service not found"},
      {std::make_error_code(std::errc::address_not_available), 10049, "Address not available"},
#ifdef _WIN32
      {std::error_code(10049, std::system_category()), 10049, "Address not available"},  // Winsock's own number
      // As a failed bind gives it: in Asio's own category.
      {std::error_code(10049, asio::error::get_system_category()), 10049, "Address not available"},
#else
      {std::error_code(EADDRNOTAVAIL, std::system_category()), 10049, "Address not available"},
      // As a failed bind gives it: in Asio's own category.
      {std::error_code(EADDRNOTAVAIL, asio::error::get_system_category()), 10049, "Address not available"},
      {std::error_code(EHOSTDOWN, asio::error::get_system_category()), 10064, "Host is down"},
#endif
      {asio::error::no_such_device, 10107, "System call failure"},
      {TlsError(TLS_E_UNTRUSTED), 10901, "Server certificate not trusted"},
      {TlsError(TLS_E_HANDSHAKE), 10902, "TLS handshake failed"},
      {TlsError(TLS_E_CAFILE_MISSING), 10903, "CA file cannot be read"},
      {TlsError(TLS_E_CAFILE_INVALID), 10904, "CA file holds no PEM certificate"},
      {TlsError(TLS_E_PLAINTEXT), 10905, "Unencrypted data received after the request to start TLS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToSocketError(c.error), c.code) << c.error.message();
    EXPECT_EQ(SocketErrorDesc(c.code), c.text) << c.code;
  }
  // A number outside the table still gets a text, never an empty one.
  EXPECT_EQ(SocketErrorDesc(12345), "Unknown socket error");
}

}  // namespace
}  // namespace tessiva::platform
