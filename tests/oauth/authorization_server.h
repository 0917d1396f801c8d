// The real authorization server of the tests (authorization_server.py:
// authlib and Flask from Debian) over HTTPS with a certificate of the test
// set, on 127.0.0.1 on a port it picks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/host_python.h"

namespace tessiva::test {

struct AuthorizationServerOptions {
  int access_expires = 3600;
  int approve_after = 3;  // the device code is approved at this poll
  int slow_down_at = 1;   // this poll is answered slow_down; 0: never
  int interval = 5;
  std::string certificate = "localhost.pem";
};

// What the server was asked and issued (its /test/state).
struct AuthorizationServerState {
  int token_requests = 0;
  std::vector<std::string> grants;
  std::vector<std::string> access_tokens;
  std::vector<std::string> valid_refresh_tokens;
  int device_polls = 0;
  int authorize_requests = 0;
};

class AuthorizationServer {
 public:
  // nullopt where /usr/bin/python3 imports authlib and flask; else why not.
  static std::optional<std::string> Unavailable();

  explicit AuthorizationServer(const AuthorizationServerOptions& options = {},
                               std::chrono::milliseconds startup = std::chrono::seconds(30));

  std::uint16_t Port() const { return port_; }
  // By name: Wine's WinHTTP does not match an address against the
  // certificate's IP names.
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  // A client that trusts the test CA.
  std::unique_ptr<platform::HttpClient> Client() const;

  AuthorizationServerState State() const;
  // A GET of a /test/ path: revoke, deny, expire.
  void Control(const std::string& what) const;

 private:
  HostFolder folder_;
  std::unique_ptr<HostPython> process_;
  std::uint16_t port_ = 0;
};

#define TESSIVA_SKIP_WITHOUT_AUTHORIZATION_SERVER()                                          \
  do {                                                                                       \
    if (auto tessiva_unavailable = ::tessiva::test::AuthorizationServer::Unavailable()) {    \
      if (std::getenv("CI")) GTEST_FAIL() << *tessiva_unavailable << " (required: CI is set)"; \
      GTEST_SKIP() << *tessiva_unavailable;                                                  \
    }                                                                                        \
  } while (false)

}  // namespace tessiva::test
