// TLS test fixtures: a certificate set made at test time with the openssl
// command line (make_test_certs.py), and a peer for one TLS connection
// (tls_peer.py, Python's ssl module), on Linux and under Wine alike.
//
//   TEST(Tls, Something) {
//     TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
//     TlsPeer peer(TlsPeer::Options().Certificate("expired.pem"));
//     ... connect to 127.0.0.1, peer.Port(), trusting TestCertificates::Get().CaFile() ...
//     auto report = peer.WaitForReport();
//     EXPECT_EQ(report->received, 0u);
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/host_python.h"

namespace tessiva::test {

// The set make_test_certs.py describes, made once per test program.
class TestCertificates {
 public:
  // Throws std::runtime_error with the tool's output when it cannot be made.
  static const TestCertificates& Get();

  // The test CA's certificate as a CA file for this program.
  std::string CaFile() const { return Local("ca.pem"); }
  std::string Local(std::string_view name) const { return folder_.Local(name).string(); }
  std::string Host(std::string_view name) const { return folder_.Host(name); }

 private:
  TestCertificates();
  HostFolder folder_;
};

class TlsPeer {
 public:
  struct Options {
    std::string certificate = "localhost.pem";  // a file of TestCertificates
    bool starttls = false;        // an unencrypted line and "220 Go ahead" first
    std::string max_version;      // "1.2" at most, or "1.0" only; empty: what Python has
    bool close_at_hello = false;  // closes when the client's handshake begins
    bool client_certificate = false;  // requires one from the test CA

    Options& RequireClientCertificate() {
      client_certificate = true;
      return *this;
    }

    Options& Certificate(std::string file) {
      certificate = std::move(file);
      return *this;
    }
    Options& StartTls() {
      starttls = true;
      return *this;
    }
    Options& MaxVersion(std::string version) {
      max_version = std::move(version);
      return *this;
    }
    Options& CloseAtHello() {
      close_at_hello = true;
      return *this;
    }
  };

  struct Report {
    bool handshake = false;   // the server's side of the handshake completed
    std::size_t received = 0; // application bytes read (and echoed)
    std::string version;      // as Python names it: "TLSv1.3"
    std::string error;        // what ended the connection otherwise
    std::string client;       // the client certificate's common name
  };

  // Starts the peer and waits until it listens; throws std::runtime_error
  // with its output when it does not in time.
  explicit TlsPeer(const Options& options);
  TlsPeer() : TlsPeer(Options{}) {}
  ~TlsPeer() = default;
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::string Port() const { return port_; }
  // The report written when the peer's connection ended; nullopt when
  // that did not happen in time.
  std::optional<Report> WaitForReport(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::string Log() const;

 private:
  HostFolder folder_;
  std::optional<HostPython> process_;
  std::string port_;
};

}  // namespace tessiva::test

#define TESSIVA_SKIP_WITHOUT_TLS_FIXTURES()                                        \
  do {                                                                             \
    if (auto tessiva_unavailable = ::tessiva::test::HostToolsUnavailable()) {     \
      GTEST_SKIP() << *tessiva_unavailable;                                        \
    }                                                                              \
  } while (false)
