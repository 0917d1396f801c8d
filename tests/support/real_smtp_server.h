// A real SMTP server from Debian (aiosmtpd, run by /usr/bin/python3 through
// capture_smtpd.py) on 127.0.0.1 on a free port, keeping every message it
// accepts in a temporary folder.
//
//   TEST(Interop, SendsToARealServer) {
//     TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
//     RealSmtpServer server;
//     ... send to 127.0.0.1, server.Port() ...
//     ASSERT_TRUE(server.WaitForMessages(1));
//     CapturedMessage message = server.Messages().at(0);
//     EXPECT_EQ(message.recipients, (std::vector<std::string>{"b@example.com"}));
//     ParsedMessage parsed = ParseMessageFile(message.file);
//   }
//
// RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kImplicit})
// speaks TLS; each message then records the protocol it came by.
// RealSmtpServer server(RealSmtpServerAuth{"ich", "geheim"}, tls) takes
// mail only after that login (AUTH PLAIN or LOGIN, offered after TLS).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/parsed_message.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {

struct CapturedMessage {
  std::string sender;                   // MAIL FROM address, without brackets
  std::vector<std::string> recipients;  // RCPT TO addresses, in order
  std::filesystem::path file;           // the data as received, dot-stuffing removed
  std::string tls;                      // "TLSv1.3" when it came encrypted, else empty
  std::string login;                    // the user name its session logged in with, else empty

  std::string Data() const { return ReadFileBytes(file); }
};

// How the real server speaks TLS, with a certificate of the test set
// (support/tls_fixture.h: TestCertificates; trust its CaFile()).
struct RealSmtpServerTls {
  enum class Mode { kStartTls, kImplicit };
  Mode mode = Mode::kStartTls;
  bool require_starttls = false;  // nothing but EHLO, NOOP and QUIT before it
  std::string certificate = "localhost.pem";
};

// A login the real server takes, and no mail before it. The user name and
// the password are compared as bytes (so UTF-8 where that is what the
// client must send).
struct RealSmtpServerAuth {
  std::string user;
  std::string password;
  bool without_tls = false;  // AUTH offered before (or without) TLS too
};

class RealSmtpServer {
 public:
  // nullopt when the Debian interpreter and its aiosmtpd are there;
  // otherwise why not (checked once per test program).
  static std::optional<std::string> Unavailable();
  // Whether a test that needs the server fails, rather than skips, where
  // it is unavailable: under CI (the environment variable CI set), where
  // the server can run at all.
  static bool Required();

  // Starts the server and waits until it listens; throws
  // std::runtime_error with the server's output when it does not in time.
  explicit RealSmtpServer(std::chrono::milliseconds startup = std::chrono::seconds(20));
  // The same with TLS: STARTTLS offered, or TLS from the start.
  explicit RealSmtpServer(const RealSmtpServerTls& tls, std::chrono::milliseconds startup = std::chrono::seconds(20));
  // With a login, over TLS or (where `tls` is none) without.
  RealSmtpServer(const RealSmtpServerAuth& auth, const std::optional<RealSmtpServerTls>& tls,
                 std::chrono::milliseconds startup = std::chrono::seconds(20));
  ~RealSmtpServer() = default;  // the program ends before the folder goes
  RealSmtpServer(const RealSmtpServer&) = delete;
  RealSmtpServer& operator=(const RealSmtpServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // The messages accepted so far, in order.
  std::vector<CapturedMessage> Messages() const;
  // False when fewer than `count` arrived in time.
  bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // What the server printed (its log), for a failure message.
  std::string Log() const;

  // Ends the server; the messages stay readable.
  void Stop() { process_.reset(); }

 private:
  static std::vector<std::string> TlsArgs(const RealSmtpServerTls& tls);
  void Start(std::vector<std::string> args, std::chrono::milliseconds startup);

  TempDir folder_;
  std::optional<BackgroundProgram> process_;
  std::uint16_t port_ = 0;
};

}  // namespace tessiva::test

// Skips the test, with the reason, when the real server cannot run here;
// fails it instead where the server is required.
#define TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER()                                        \
  do {                                                                                 \
    if (auto tessiva_unavailable = ::tessiva::test::RealSmtpServer::Unavailable()) { \
      if (::tessiva::test::RealSmtpServer::Required()) {                               \
        GTEST_FAIL() << *tessiva_unavailable << " (required: CI is set)";              \
      }                                                                                \
      GTEST_SKIP() << *tessiva_unavailable;                                            \
    }                                                                                  \
  } while (false)
