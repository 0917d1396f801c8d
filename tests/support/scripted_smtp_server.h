// A small SMTP server for tests, driven by a script (smtp_script.h). It
// listens on 127.0.0.1 on a port of its own choosing as soon as it is
// constructed, serves one connection per script, in order, on its own
// thread, and records everything it received. After the last script's
// connection it stops listening, so a further connection is refused.
//
//   ScriptedSmtpServer server(SmtpScript::HappyPath());
//   client.Host = "127.0.0.1";
//   client.Port = std::to_string(server.Port());
//   ... send ...
//   ASSERT_TRUE(server.WaitForSessionEnd());
//   EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO me", ...}));
//   EXPECT_EQ(server.Messages().at(0).text, "Subject: x\r\n\r\nHello\r\n");
//
// A line that does not match its Expect step (or any line after the end of
// the script, or a line not ended by CR LF) is a script error. The
// destructor fails the test with them unless ScriptErrors() was called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/smtp_script.h"

namespace tessiva::test {

struct ReceivedMessage {
  // The data phase as received (dot-stuffing intact), every line with its
  // CR LF, without the closing "." line. Empty with Keep::kSizesOnly.
  std::string raw;
  // The same with dot-stuffing removed: the message itself.
  std::string text;
  std::uint64_t raw_size = 0;
  std::uint64_t text_size = 0;
  std::uint64_t lines = 0;
};

// What happened on one connection.
struct SmtpSession {
  std::vector<std::string> commands;  // every line outside the data phase, without CR LF
  std::vector<ReceivedMessage> messages;  // only messages ended by the line "."
  std::vector<std::string> script_errors;
  std::string tls;  // the protocol of the script's TLS session ("TLSv1.3"); empty without one
  bool script_completed = false;  // every step ran
  // The turns of the dialogue, the round trips a client waits for: how
  // often bytes came in after the server had written. A client that
  // pipelines its commands makes fewer.
  std::size_t turns = 0;
  bool ended = false;
  std::string end;  // how it ended, e.g. "client closed the connection during step 7 (expect \"QUIT\")"
};

class ScriptedSmtpServer {
 public:
  explicit ScriptedSmtpServer(SmtpScript script);
  // One connection per script, in order.
  explicit ScriptedSmtpServer(std::vector<SmtpScript> scripts);
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Whether a script may hold StartTls steps: the server speaks TLS
  // through OpenSSL, which the Windows build has not.
#ifdef _WIN32
  static constexpr bool CanStartTls() { return false; }
#else
  static constexpr bool CanStartTls() { return true; }
#endif

  // Thread-safe copies of what was recorded so far.
  std::vector<SmtpSession> Sessions() const;
  // The commands of all sessions, in order.
  std::vector<std::string> Commands() const;
  // The complete messages of all sessions, in order.
  std::vector<ReceivedMessage> Messages() const;
  // The script errors of all sessions; calling this counts as checking them.
  std::vector<std::string> ScriptErrors() const;

  // Wait until `sessions` connections have ended, or `count` command lines
  // arrived in all; false on time-out.
  bool WaitForSessionEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         std::size_t sessions = 1) const;
  bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes the listener and any connection and ends the thread; the
  // destructor does it too. What was recorded stays readable.
  void Stop();

 private:
  class Engine;
  struct Recording {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SmtpSession> sessions;
    mutable bool errors_checked = false;
  };

  Recording record_;
  std::unique_ptr<Engine> engine_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tessiva::test
