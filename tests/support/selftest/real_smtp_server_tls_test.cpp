// The real server's TLS modes, spoken to through the socket's own TLS.
#include <gtest/gtest.h>

#include <string>

#include "platform/async_socket.h"
#include "support/pump.h"
#include "support/real_smtp_server.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

using platform::TAsyncSocket;

// One SMTP dialogue over a socket, a reply at a time.
class Dialogue {
 public:
  // The handlers only record: each event is appended with its error code, so a failure or an extra
  // event changes the text that Connect and StartTls compare. They capture this, so a Dialogue has
  // to stay where it was built.
  Dialogue() {
    socket_.OnSessionConnected = [this](std::uint16_t e) { events_ += "connected " + std::to_string(e) + ";"; };
    socket_.OnTlsDone = [this](std::uint16_t e) { events_ += "tls " + std::to_string(e) + ";"; };
    socket_.OnDataAvailable = [this](std::uint16_t) {
      char buffer[4096];
      // Reads until Receive has nothing more to give, appending to received_, so a reply cut
      // across several reads is put together there.
      int n;
      while ((n = socket_.Receive(buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<std::size_t>(n));
    };
  }

  static platform::TlsSettings Trusting() {
    platform::TlsSettings tls;
    tls.ServerName = "localhost";
    tls.CaFile = TestCertificates::Get().CaFile();
    return tls;
  }

  // True only if the first thing recorded is a connect with error 0. events_ is not cleared
  // beforehand, so a Dialogue is good for one Connect.
  bool Connect(std::uint16_t port, bool implicit_tls) {
    socket_.Addr = "127.0.0.1";
    socket_.Port = std::to_string(port);
    implicit_tls ? socket_.ConnectTls(Trusting()) : socket_.Connect();
    return Wait([&] { return !events_.empty(); }) && events_ == "connected 0;";
  }

  bool StartTls() {
    // events_ still holds "connected 0;" from Connect; left there, it would end the wait at once
    // and fail the comparison.
    events_.clear();
    socket_.StartTls(Trusting());
    return Wait([&] { return !events_.empty(); }) && events_ == "tls 0;";
  }

  // The code of the next whole reply (its last line); the reply's lines
  // stay in LastReply.
  std::string Reply() {
    // Stays empty if no whole reply arrives in time, so a timeout shows up as a mismatch with the
    // expected code.
    std::string code;
    last_reply_.clear();
    Wait([&] {
      for (std::size_t end; (end = received_.find("\r\n")) != std::string::npos;) {
        const std::string line = received_.substr(0, end);
        // Only the line just read is taken out; anything behind it stays in received_ for the next
        // Reply.
        received_.erase(0, end + 2);
        last_reply_ += line + "\n";
        // "250-localhost" has a dash in fourth place, so the loop goes on; "250 SIZE" has a space
        // there and ends the reply with "250". A line shorter than four characters also ends it.
        if (line.size() < 4 || line[3] == ' ') {
          code = line.substr(0, 3);
          return true;
        }
      }
      return false;
    });
    return code;
  }

  // Takes the next unread reply as the answer, so every earlier one, the greeting included, must
  // have been read first.
  std::string Command(const std::string& line) {
    socket_.SendStr(line + "\r\n");
    return Reply();
  }

  const std::string& LastReply() const { return last_reply_; }

 private:
  bool Wait(const std::function<bool()>& done) { return test::PumpUntil(queue_, done, std::chrono::milliseconds(20000)); }

  // socket_ is built from queue_, so queue_ has to be declared before it.
  platform::MessageQueue queue_;
  TAsyncSocket socket_{queue_};
  std::string events_;
  std::string received_;
  std::string last_reply_;
};

// Needs a session past EHLO and past whatever TLS or login the server demands. A failed ASSERT
// leaves only this function; the calling test goes on to its wait for the message.
void SendOne(Dialogue& smtp) {
  ASSERT_EQ(smtp.Command("MAIL FROM:<a@example.com>"), "250");
  ASSERT_EQ(smtp.Command("RCPT TO:<b@example.com>"), "250");
  ASSERT_EQ(smtp.Command("DATA"), "354");
  // The text stops at the "." because Command adds the CR LF that completes the end-of-data line.
  ASSERT_EQ(smtp.Command("Subject: over TLS\r\n\r\nsecret\r\n."), "250");
  ASSERT_EQ(smtp.Command("QUIT"), "221");
}

TEST(RealSmtpServerTls, ImplicitTlsFromTheStart) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kImplicit});
  Dialogue smtp;
  ASSERT_TRUE(smtp.Connect(server.Port(), true)) << server.Log();
  ASSERT_EQ(smtp.Reply(), "220");
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  SendOne(smtp);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).tls, "TLSv1.3");
  EXPECT_NE(server.Messages().at(0).Data().find("secret"), std::string::npos);
}

TEST(RealSmtpServerTls, StartTlsRequiredBeforeAnyMail) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServerTls tls;
  tls.require_starttls = true;
  RealSmtpServer server(tls);
  Dialogue smtp;
  ASSERT_TRUE(smtp.Connect(server.Port(), false)) << server.Log();
  ASSERT_EQ(smtp.Reply(), "220");
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  // The refusal must leave the session usable, since STARTTLS follows on the same connection.
  EXPECT_EQ(smtp.Command("MAIL FROM:<a@example.com>"), "530");
  // The 220 is read in the clear before the handshake begins; from then on the bytes on the
  // connection belong to TLS.
  ASSERT_EQ(smtp.Command("STARTTLS"), "220");
  ASSERT_TRUE(smtp.StartTls());
  // What was learnt before STARTTLS no longer counts once TLS is up, so the client greets again.
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  SendOne(smtp);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).tls, "TLSv1.3");
}

// RFC 4616's example credentials: "\0tim\0tanstaaftanstaaf" and another
// password.
constexpr const char* kGoodPlain = "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm";
constexpr const char* kWrongPlain = "AUTH PLAIN AHRpbQB3cm9uZw==";

// Two gates in order: before TLS, AUTH is neither offered nor accepted; after it, mail gets 530
// until a login succeeds. The 535 for the wrong password does not end the session, as the right
// one is then tried on it.
TEST(RealSmtpServerAuth, ALoginAfterTlsAndNoMailBeforeIt) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  RealSmtpServer server(RealSmtpServerAuth{"tim", "tanstaaftanstaaf"}, RealSmtpServerTls{});
  Dialogue smtp;
  ASSERT_TRUE(smtp.Connect(server.Port(), false)) << server.Log();
  ASSERT_EQ(smtp.Reply(), "220");
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  EXPECT_EQ(smtp.LastReply().find("AUTH"), std::string::npos) << smtp.LastReply();
  EXPECT_EQ(smtp.Command(kGoodPlain), "538");  // not in the clear
  ASSERT_EQ(smtp.Command("STARTTLS"), "220");
  ASSERT_TRUE(smtp.StartTls());
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  // The dash makes this depend on line order too: AUTH must not be the last line of the reply.
  EXPECT_NE(smtp.LastReply().find("250-AUTH LOGIN PLAIN\n"), std::string::npos) << smtp.LastReply();
  EXPECT_EQ(smtp.Command("MAIL FROM:<a@example.com>"), "530");
  EXPECT_EQ(smtp.Command(kWrongPlain), "535");
  ASSERT_EQ(smtp.Command(kGoodPlain), "235");
  SendOne(smtp);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, "tim");
}

TEST(RealSmtpServerAuth, ALoginWithoutTlsWhereAllowed) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServerAuth auth{"tim", "tanstaaftanstaaf"};
  auth.without_tls = true;
  RealSmtpServer server(auth, std::nullopt);
  Dialogue smtp;
  ASSERT_TRUE(smtp.Connect(server.Port(), false)) << server.Log();
  ASSERT_EQ(smtp.Reply(), "220");
  ASSERT_EQ(smtp.Command("EHLO client.example"), "250");
  EXPECT_NE(smtp.LastReply().find("250-AUTH LOGIN PLAIN\n"), std::string::npos) << smtp.LastReply();
  ASSERT_EQ(smtp.Command("AUTH LOGIN"), "334");
  // AUTH LOGIN takes the user name and the password in separate base64 lines, each asked for with
  // its own 334.
  ASSERT_EQ(smtp.Command("dGlt"), "334");
  ASSERT_EQ(smtp.Command("dGFuc3RhYWZ0YW5zdGFhZg=="), "235");
  SendOne(smtp);
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  EXPECT_EQ(server.Messages().at(0).login, "tim");
  // An empty tls marks a message that came over a plain connection.
  EXPECT_EQ(server.Messages().at(0).tls, "");
}

}  // namespace
}  // namespace tessiva::test
