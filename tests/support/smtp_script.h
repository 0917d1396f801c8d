// What a ScriptedSmtpServer does on one connection: a list of steps, run
// in order. Replies are bytes the server writes; Reply() adds the CR LF.
//
//   SmtpScript()
//       .Reply("220 ready")
//       .Expect(StartsWith("EHLO ")).Reply("250 hello")
//       .Expect(StartsWith("MAIL FROM:")).Reply("250 ok")
//       .Expect(StartsWith("RCPT TO:")).Reply("250 ok")
//       .Expect("DATA").Reply("354 go ahead")
//       .ReceiveMessage().Reply("250 queued")
//       .Expect("QUIT").Reply("221 bye")
//       .Close();
//
// A received line that does not match its Expect step is a script error:
// the server records it and closes the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessiva::test {

// Which command line an Expect step accepts.
struct LineMatch {
  enum class Kind { kExact, kPrefix, kAny };
  Kind kind = Kind::kAny;
  std::string text;

  bool Matches(std::string_view line) const;
  std::string Describe() const;
};

LineMatch Exactly(std::string line);
LineMatch StartsWith(std::string prefix);
LineMatch AnyLine();

// Whether a received message's bytes are kept, or only counted (for very
// large messages, so that the test's memory stays flat).
enum class Keep { kBytes, kSizesOnly };

namespace script_step {
// Writes each piece in its own write, pausing between them.
struct Send {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
};
// Reads one command line and checks it.
struct Expect {
  LineMatch match;
};
struct Pause {
  std::chrono::milliseconds duration;
};
// Reads the data phase up to the line "." and records the message. With
// an action, runs it on the server's thread once `action_after` bytes of
// the data have been read (a file changed while it is sent, say).
struct ReceiveMessage {
  Keep keep;
  std::size_t action_after = 0;
  std::function<void()> action;
};
// Reads this many bytes of the data phase (or up to the line ".", if that
// comes first), then closes the connection.
struct CloseAfterDataBytes {
  std::size_t bytes;
};
// Reads and records lines until the client closes; never answers.
struct Silence {};
struct Close {};
// The server's side of a TLS handshake, with a certificate of the test set
// (tls_fixture.h, TestCertificates); every later step goes over the TLS
// session. Only where the server has OpenSSL (ScriptedSmtpServer::CanStartTls).
struct StartTls {
  std::string certificate;  // a file of the set, its chain
  std::string max_version;  // "1.0": that version alone; empty: what OpenSSL has
};
// Waits for the client's next bytes, whatever they are, and closes without
// reading on: a close in the middle of a TLS handshake.
struct CloseOnInput {};
}  // namespace script_step

using ScriptStep = std::variant<script_step::Send, script_step::Expect, script_step::Pause,
                                script_step::ReceiveMessage, script_step::CloseAfterDataBytes,
                                script_step::Silence, script_step::Close, script_step::StartTls,
                                script_step::CloseOnInput>;

class SmtpScript {
 public:
  // One line: `line` followed by CR LF, in one write.
  SmtpScript& Reply(std::string_view line);
  // A multi-line reply, each line followed by CR LF, all in one write:
  // Reply({"250-first", "250 last"}).
  SmtpScript& Reply(std::initializer_list<std::string_view> lines);
  // Bytes exactly as given, in one write (two replies joined, a reply
  // without CR LF, a NUL byte...).
  SmtpScript& Send(std::string bytes);
  // Bytes in several writes with a pause between: SendInPieces({"25", "0 ok\r\n"}).
  SmtpScript& SendInPieces(std::vector<std::string> pieces,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(50));

  SmtpScript& Expect(LineMatch match);
  SmtpScript& Expect(std::string exact_line) { return Expect(Exactly(std::move(exact_line))); }
  // Expect followed by Reply.
  SmtpScript& Answer(LineMatch match, std::string_view reply_line);
  SmtpScript& Answer(std::string exact_line, std::string_view reply_line) {
    return Answer(Exactly(std::move(exact_line)), reply_line);
  }

  SmtpScript& Pause(std::chrono::milliseconds duration);
  SmtpScript& ReceiveMessage(Keep keep = Keep::kBytes);
  SmtpScript& ReceiveMessage(std::size_t action_after, std::function<void()> action);
  SmtpScript& CloseAfterDataBytes(std::size_t bytes);
  SmtpScript& Silence();
  SmtpScript& Close();
  SmtpScript& StartTls(std::string certificate = "localhost.pem", std::string max_version = "");
  SmtpScript& CloseOnInput();

  // The opening of a session: the 220 greeting, and a 250 to EHLO that
  // offers no extension.
  static SmtpScript Greeted();
  // The same, the reply to EHLO offering these extensions, one a line:
  // Offering({"SIZE 1000", "PIPELINING"}) answers "250-localhost",
  // "250-SIZE 1000", "250 PIPELINING".
  static SmtpScript Offering(const std::vector<std::string>& extensions);
  // A server of old: the greeting, 502 to EHLO, 250 to HELO.
  static SmtpScript HeloOnly();
  // 220 greeting; 250 to EHLO, MAIL FROM and each of `recipients` RCPT TO;
  // 354 to DATA; the message; 250; 221 to QUIT; close.
  static SmtpScript HappyPath(int recipients = 1);
  // Greeted, then MAIL FROM and `recipients` RCPT TO answered as in
  // HappyPath, then "DATA" expected; the rest is the caller's to add.
  static SmtpScript UpToData(int recipients = 1);
  // 554 instead of the greeting, then close.
  static SmtpScript RefusedGreeting();

  const std::vector<ScriptStep>& Steps() const { return steps_; }

 private:
  std::vector<ScriptStep> steps_;
};

// A step as a short text, for script errors and failure messages.
std::string DescribeStep(const ScriptStep& step);

}  // namespace tessiva::test
