// TAsyncSocket over TLS, against a real TLS server (Python's ssl module)
// with certificates made for the test run, on Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local_peer.h"
#include "platform/async_socket.h"
#include "platform/socket_errors.h"
#include "support/pump.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::platform {
namespace {

using test::TestCertificates;
using test::TlsPeer;
using tessiva::test::PumpFor;
using tessiva::test::PumpUntil;
using Events = std::vector<std::string>;

constexpr std::size_t kMegabyte = 1 << 20;

// Fills the string from a linear congruential generator with a fixed seed, so equal sizes give
// equal bytes on each run and a lost, doubled or swapped block shows up in a comparison. The
// product wraps modulo 2^32, which is defined for unsigned types. The top byte is taken because
// the low bits of such a generator repeat after short cycles. The first state is 3554416254, which
// gives the byte 211.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

class TlsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
    // The handlers stay in place for the whole test and only append, so a test that loops over
    // cases has to clear events and received between rounds.
    socket.OnSessionConnected = [this](std::uint16_t e) { Record("connected", e); };
    socket.OnTlsDone = [this](std::uint16_t e) { Record("tls", e); };
    socket.OnSessionClosed = [this](std::uint16_t e) { Record("closed", e); };
    socket.OnDataAvailable = [this](std::uint16_t) { TakeAll(); };
  }

  // Makes entries such as "tls 10901". A handler that runs while the starting call is still on the
  // stack adds " (inside)", so the exact comparisons in the tests also prove that notifications
  // come later, from the queue.
  void Record(const std::string& name, std::uint16_t error) {
    events.push_back(name + " " + std::to_string(error) + (inside_call ? " (inside)" : ""));
  }

  // Drains the socket into received until Receive returns 0 or less. One notification may stand
  // for more than a single buffer of data.
  void TakeAll() {
    char buffer[16384];
    int n;
    while ((n = socket.Receive(buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  }

  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  bool Pump(const std::function<bool()>& done, int timeout_ms = 20000) { return PumpUntil(queue, done, std::chrono::milliseconds(timeout_ms)); }

  // Trusting the test CA; "localhost" is the name on both platforms (Wine
  // fails the name check for an address).
  static TlsSettings Trusting() {
    // Verify and ContinueUnverified keep their defaults, under which a bad certificate ends the
    // attempt. Tests that want something else change the returned copy.
    TlsSettings tls;
    tls.ServerName = "localhost";
    tls.CaFile = TestCertificates::Get().CaFile();
    return tls;
  }

  void ConnectTls(const TlsPeer& peer, const TlsSettings& tls) {
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    // The flag covers just the call itself, so Record can tell a notification made from within it
    // from one delivered by pumping.
    inside_call = true;
    socket.ConnectTls(tls);
    inside_call = false;
  }

  // Plain connection, the peer's "220" to a STARTTLS line, then the upgrade.
  void Upgrade(const TlsPeer& peer, const TlsSettings& tls) {
    // A failed ASSERT in this helper leaves only the helper, and the calling test goes on with its
    // own checks.
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.Connect();
    ASSERT_TRUE(Pump([&] { return Has("connected 0"); }));
    socket.SendStr("STARTTLS\r\n");
    // Waits for the whole 14-byte reply. StartTls refuses to work over unread plain bytes, so the
    // reply must have been taken before the upgrade begins.
    ASSERT_TRUE(Pump([&] { return received == "220 Go ahead\r\n"; })) << received;
    received.clear();
    // Drops "connected 0", so that callers can compare events with the outcome of the upgrade
    // alone.
    events.clear();
    inside_call = true;
    socket.StartTls(tls);
    inside_call = false;
    EXPECT_EQ(socket.SendStr("EHLO early\r\n"), -1);  // nothing goes out during the upgrade
    // The outcome of the upgrade may only arrive through the queue, even when it is known at once,
    // as with a CA file that cannot be read.
    EXPECT_TRUE(events.empty());
  }

  // A producer that keeps the socket fed from OnDataSent, as the mail
  // transfer does, then closes; the peer echoes everything.
  void SendAndClose(const std::string& data) {
    // Each OnDataSent sends the next piece of up to 8192 bytes, and the one after the last piece
    // closes. A megabyte goes out as 1 byte, 127 pieces of 8192 and a last one of 8191. Close
    // comes while the echo may still be on its way, so callers that compare received also check
    // that closing loses nothing.
    std::size_t offset = 0;
    socket.OnDataSent = [&, this](std::uint16_t) {
      if (offset < data.size()) {
        const std::size_t n = std::min<std::size_t>(8192, data.size() - offset);
        socket.SendStr(std::string_view(data).substr(offset, n));
        offset += n;
      } else {
        socket.Close();
      }
    };
    // The first byte is sent by hand to set off the chain of OnDataSent calls. The offset moves on
    // only after the call returns, which relies on OnDataSent not running inside SendStr;
    // otherwise that byte would go out twice.
    socket.SendStr(std::string_view(data).substr(0, 1));
    offset = 1;
    // A megabyte in both directions gets a minute instead of the default 20 seconds.
    const bool closed = Pump([&] { return Has("closed 0"); }, 60000);
    socket.OnDataSent = nullptr;  // it refers to this call's locals
    // Comes after the handler is cleared, because a failed ASSERT returns at once and the handler
    // must not outlive data and offset.
    ASSERT_TRUE(closed) << ::testing::PrintToString(events);
    // Goes on pumping for a moment, so that a second "closed" or any other late notification would
    // land in events and fail the caller's comparison.
    PumpFor(queue, std::chrono::milliseconds(50));
  }

  // Declared before the socket that is built on it, so the queue is constructed first and still
  // exists while the socket is destroyed.
  MessageQueue queue;
  TAsyncSocket socket{queue};
  Events events;
  std::string received;
  // True only while a ConnectTls or StartTls call of a test is running.
  bool inside_call = false;
};

// A verified session leaves Reason empty; the tests of failed or unchecked certificates expect the
// opposite.
void ExpectVerifiedSession(const TlsInfo& info) {
  EXPECT_TRUE(info.Protocol == "TLS 1.3" || info.Protocol == "TLS 1.2") << info.Protocol;
  EXPECT_FALSE(info.Cipher.empty());
  EXPECT_EQ(info.SubjectCN, "localhost");
  EXPECT_TRUE(info.Verified) << info.Reason;
  EXPECT_EQ(info.Problem, CertificateProblem::kNone);
  EXPECT_EQ(info.Reason, "");
}

// The newest protocol both sides have, and TLS 1.2, whose close differs.
const char* const kMaxVersions[] = {"", "1.2"};

// Both rounds use the same socket, so the second also shows that a socket closed in good order can
// connect again.
TEST_F(TlsSocketTest, ImplicitTlsMovesAMegabyteBothWaysIntact) {
  for (const char* max_version : kMaxVersions) {
    SCOPED_TRACE(max_version);
    events.clear();
    received.clear();
    TlsPeer peer(TlsPeer::Options().MaxVersion(max_version));
    ConnectTls(peer, Trusting());
    EXPECT_EQ(socket.State(), SocketState::wsConnecting);
    ASSERT_TRUE(Pump([&] { return !events.empty(); })) << peer.Log();
    // With TLS from the start there is one notification for connection and handshake together:
    // OnSessionConnected comes after the handshake and carries its result, and OnTlsDone stays
    // silent.
    ASSERT_EQ(events, Events{"connected 0"}) << socket.TlsSession().Reason;
    ExpectVerifiedSession(socket.TlsSession());
    if (*max_version) {
      EXPECT_EQ(socket.TlsSession().Protocol, "TLS 1.2");
    }

    events.clear();
    const std::string data = Pattern(kMegabyte);
    SendAndClose(data);
    EXPECT_EQ(events, Events{"closed 0"});  // once, after all the data
    EXPECT_TRUE(received == data) << received.size();
    auto report = peer.WaitForReport();
    ASSERT_TRUE(report) << peer.Log();
    // The peer's own count tells a loss on the way out from a loss in the echo.
    EXPECT_EQ(report->received, kMegabyte) << report->error;
  }
}

TEST_F(TlsSocketTest, UpgradeOfAStandingConnectionMovesAMegabyteBothWaysIntact) {
  for (const char* max_version : kMaxVersions) {
    SCOPED_TRACE(max_version);
    // Upgrade compares received with the exact reply, so the last round's data has to go. The
    // events may stay: they hold only "closed 0", which cannot pass for the "connected 0" that
    // Upgrade waits for.
    received.clear();
    TlsPeer peer(TlsPeer::Options().StartTls().MaxVersion(max_version));
    Upgrade(peer, Trusting());
    ASSERT_TRUE(Pump([&] { return !events.empty(); })) << peer.Log();
    // The connection was already announced before the upgrade, so only OnTlsDone reports now,
    // without a second "connected".
    ASSERT_EQ(events, Events{"tls 0"}) << socket.TlsSession().Reason;
    ExpectVerifiedSession(socket.TlsSession());
    EXPECT_EQ(socket.State(), SocketState::wsConnected);
    EXPECT_THROW(socket.StartTls(Trusting()), ESocketException);  // once is all

    events.clear();
    const std::string data = Pattern(kMegabyte);
    SendAndClose(data);
    EXPECT_EQ(events, Events{"closed 0"});
    EXPECT_TRUE(received == data) << received.size();
    auto report = peer.WaitForReport();
    ASSERT_TRUE(report) << peer.Log();
    EXPECT_EQ(report->received, kMegabyte) << report->error;
  }
}

// One certificate the peer presents and the verdict expected for it. All of them fail with the
// same event code, so only the problem tells the causes apart.
struct BadCertificate {
  const char* file;
  CertificateProblem problem;
  // When false, the CA file is left out of the settings. That is how localhost.pem, which verifies
  // in the other tests, ends up with an unknown issuer.
  bool test_ca_trusted = true;
};

// Under Wine the chain policy alone passes the last four.
const BadCertificate kBadCertificates[] = {
    {"other-name.pem", CertificateProblem::kNameMismatch},
    {"self-signed.pem", CertificateProblem::kSelfSigned},
    {"expired.pem", CertificateProblem::kExpired},
    {"localhost.pem", CertificateProblem::kUnknownIssuer, false},
    {"unrelated.pem", CertificateProblem::kUnknownIssuer},
    {"unrelated-leaf.pem", CertificateProblem::kUnknownIssuer},
    {"forged.pem", CertificateProblem::kUnknownIssuer},
    {"forged-leaf.pem", CertificateProblem::kUnknownIssuer},
};

TEST_F(TlsSocketTest, EachBadCertificateFailsWithItsReasonAndNothingIsSent) {
  for (const BadCertificate& c : kBadCertificates) {
    SCOPED_TRACE(c.file);
    // A failure shows differently in the two modes. An implicit attempt never became a session, so
    // it reports one "connected" with the error; an upgrade fails on a connection already
    // announced, so "tls" is followed by "closed".
    for (const bool starttls : {false, true}) {
      SCOPED_TRACE(starttls ? "upgrade" : "implicit");
      events.clear();
      received.clear();
      TlsPeer::Options options = TlsPeer::Options().Certificate(c.file);
      if (starttls) options.StartTls();
      TlsPeer peer(options);
      TlsSettings tls = Trusting();
      if (!c.test_ca_trusted) tls.CaFile.clear();
      if (starttls) {
        Upgrade(peer, tls);
        // Waits for the second of the two events; waiting for any event could stop after "tls" and
        // compare too early.
        ASSERT_TRUE(Pump([&] { return Has("closed 10901"); }));
        EXPECT_EQ(events, (Events{"tls 10901", "closed 10901"}));
      } else {
        ConnectTls(peer, tls);
        ASSERT_TRUE(Pump([&] { return !events.empty(); }));
        EXPECT_EQ(events, Events{"connected 10901"});
        EXPECT_EQ(socket.SendStr("MAIL FROM:<a@example.org>\r\n"), -1);
      }
      EXPECT_EQ(socket.State(), SocketState::wsClosed);
      const TlsInfo& info = socket.TlsSession();
      EXPECT_FALSE(info.Verified);
      EXPECT_EQ(info.Problem, c.problem) << info.Reason;
      EXPECT_FALSE(info.Reason.empty());
      auto report = peer.WaitForReport();
      ASSERT_TRUE(report) << peer.Log();
      // Holds for the upgrade too, although the peer had read a plain STARTTLS line by then:
      // received leaves that line out. Nothing from the client got through after the certificate
      // was turned down.
      EXPECT_EQ(report->received, 0u);
    }
  }
}

#ifndef _WIN32
TEST_F(TlsSocketTest, AnAddressAsServerNameIsCheckedAgainstTheCertificatesAddresses) {
  const struct {
    const char* name;
    const char* event;
  } cases[] = {{"127.0.0.1", "connected 0"}, {"::1", "connected 0"}, {"127.0.0.2", "connected 10901"}};
  for (const auto& c : cases) {
    events.clear();
    TlsPeer peer;
    TlsSettings tls = Trusting();
    tls.ServerName = c.name;
    ConnectTls(peer, tls);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    EXPECT_EQ(events, Events{c.event}) << c.name << ": " << socket.TlsSession().Reason;
    // Frees the socket for the next case. The short pumping afterwards lets leftover notifications
    // arrive before events is cleared again.
    socket.Abort();
    PumpFor(queue, std::chrono::milliseconds(20));
  }
}
#endif

// There are two ways to go on without a verified certificate. With ContinueUnverified the check
// still runs and its finding is kept in Problem; with Verify off no check is made, so even a
// self-signed certificate gives kNotChecked. Verified stays false either way.
TEST_F(TlsSocketTest, UnverifiedSessionGoesOnWhereAskedAndSaysWhy) {
  const struct {
    const char* file;
    bool verify, continue_unverified;
    CertificateProblem problem;
  } cases[] = {
      {"expired.pem", true, true, CertificateProblem::kExpired},
      {"forged.pem", true, true, CertificateProblem::kUnknownIssuer},
      {"self-signed.pem", false, false, CertificateProblem::kNotChecked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    events.clear();
    received.clear();
    TlsPeer peer(TlsPeer::Options().Certificate(c.file).StartTls());
    TlsSettings tls = Trusting();
    tls.Verify = c.verify;
    tls.ContinueUnverified = c.continue_unverified;
    Upgrade(peer, tls);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    ASSERT_EQ(events, Events{"tls 0"});
    const TlsInfo& info = socket.TlsSession();
    EXPECT_FALSE(info.Verified);
    EXPECT_EQ(info.Problem, c.problem);
    EXPECT_FALSE(info.Reason.empty());
    // The subject is filled in even where the certificate was not checked.
    EXPECT_EQ(info.SubjectCN, "localhost");
    events.clear();
    SendAndClose("EHLO client.example\r\n");
    EXPECT_EQ(received, "EHLO client.example\r\n");
  }
}

// The server offers nothing newer than TLS 1.0. The attempt has to end in the handshake, with a
// reason that mentions the protocol and no data at the server.
TEST_F(TlsSocketTest, ServerOfTls10OnlyIsRefused) {
  TlsPeer peer(TlsPeer::Options().MaxVersion("1.0"));
  ConnectTls(peer, Trusting());
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  EXPECT_EQ(events, Events{"connected 10902"});
  EXPECT_NE(socket.TlsSession().Reason.find("protocol"), std::string::npos) << socket.TlsSession().Reason;
  EXPECT_FALSE(socket.TlsSession().Reason.empty());
  auto report = peer.WaitForReport();
  ASSERT_TRUE(report) << peer.Log();
  EXPECT_FALSE(report->handshake);
  EXPECT_EQ(report->received, 0u);
}

TEST_F(TlsSocketTest, ConnectionClosedDuringTheHandshakeIsALostConnection) {
  {
    TlsPeer peer(TlsPeer::Options().CloseAtHello());
    ConnectTls(peer, Trusting());
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    EXPECT_EQ(events, Events{"connected 10054"});
    EXPECT_FALSE(socket.TlsSession().Reason.empty());
  }
  events.clear();
  TlsPeer peer(TlsPeer::Options().StartTls().CloseAtHello());
  Upgrade(peer, Trusting());
  // A failed upgrade gives two notifications with the same code, so the wait is for both.
  ASSERT_TRUE(Pump([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (Events{"tls 10054", "closed 10054"}));
}

// The same two faulty files are tried three ways: through the static check, which needs no socket
// and whose reason argument may be left out; through ConnectTls; and, for the missing file,
// through an upgrade.
TEST_F(TlsSocketTest, CaFileThatCannotServeIsReportedBeforeAnyConnection) {
  test::TempDir folder;
  const std::string missing = (folder / "missing.pem").string();
  const std::string not_pem = folder.WriteFile("not.pem", "just text, no certificate\n").string();
  std::string reason;
  EXPECT_EQ(TAsyncSocket::CheckCaFile(TestCertificates::Get().CaFile(), &reason), 0) << reason;
  EXPECT_EQ(TAsyncSocket::CheckCaFile(missing, &reason), TLS_E_CAFILE_MISSING);
  EXPECT_NE(reason.find("missing.pem"), std::string::npos) << reason;
  EXPECT_EQ(TAsyncSocket::CheckCaFile(not_pem), TLS_E_CAFILE_INVALID);

  const struct {
    std::string file;
    const char* event;
  } cases[] = {{missing, "connected 10903"}, {not_pem, "connected 10904"}};
  testing::LocalPeer listener;  // takes no connection
  for (const auto& c : cases) {
    events.clear();
    TlsSettings tls = Trusting();
    tls.CaFile = c.file;
    socket.Addr = "127.0.0.1";
    socket.Port = listener.Port();
    inside_call = true;
    socket.ConnectTls(tls);
    inside_call = false;
    // The socket is closed as soon as the call returns, while the notification still waits in the
    // queue. A normal attempt would be in wsConnecting here.
    EXPECT_EQ(socket.State(), SocketState::wsClosed);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    EXPECT_EQ(events, Events{c.event});
    EXPECT_FALSE(socket.TlsSession().Reason.empty());
  }
  // Neither case reached the listener, so the CA file is examined before a connection is opened.
  EXPECT_FALSE(listener.Accept(100));

  // For an upgrade, the connection ends.
  events.clear();
  TlsPeer peer(TlsPeer::Options().StartTls());
  TlsSettings tls = Trusting();
  tls.CaFile = missing;
  Upgrade(peer, tls);
  ASSERT_TRUE(Pump([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (Events{"tls 10903", "closed 10903"}));
}

// Bytes that arrived in plain text must not be read later as if they had come through TLS. The
// peer sends two 14-byte lines at once, the test reads the first, and the 14 bytes left over make
// StartTls fail.
TEST_F(TlsSocketTest, UnreadBytesBeforeTheUpgradeRefuseIt) {
  testing::LocalPeer peer;
  // The fixture's handler would drain the socket, and ReceivedCount would not build up to 28.
  socket.OnDataAvailable = [](std::uint16_t) {};  // takes nothing
  socket.Addr = "127.0.0.1";
  socket.Port = peer.Port();
  socket.Connect();
  ASSERT_TRUE(Pump([&] { return Has("connected 0"); }));
  ASSERT_TRUE(peer.Accept());
  peer.Write("220 Go ahead\r\n250 injected\r\n");
  ASSERT_TRUE(Pump([&] { return socket.ReceivedCount() == 28; }));
  char line[14];
  ASSERT_EQ(socket.Receive(line, sizeof line), 14);
  EXPECT_EQ(socket.ReceivedCount(), 14u);
  events.clear();
  inside_call = true;
  socket.StartTls(Trusting());
  inside_call = false;
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(Pump([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (Events{"tls 10905", "closed 10905"}));
  bool ended = false;
  // The peer reads to the end of the stream and finds nothing, so not even the client's first
  // handshake message was sent.
  EXPECT_EQ(peer.ReadToEnd(5000, &ended), "");  // no handshake began
  EXPECT_TRUE(ended);
}

TEST_F(TlsSocketTest, StartTlsNeedsAStandingPlainConnection) {
  // Misuse is answered with an exception, not a notification: here no connection exists, and below
  // the connection has TLS already.
  EXPECT_THROW(socket.StartTls(Trusting()), ESocketException);
  TlsPeer peer;
  ConnectTls(peer, Trusting());
  ASSERT_TRUE(Pump([&] { return !events.empty(); }));
  ASSERT_EQ(events, Events{"connected 0"});
  EXPECT_THROW(socket.StartTls(Trusting()), ESocketException);
}

TEST_F(TlsSocketTest, AbortOrDestructionDuringTheHandshakeEndsItQuietly) {
  {
    TlsPeer peer(TlsPeer::Options().StartTls());
    Upgrade(peer, Trusting());
    socket.Close();  // half a handshake hands nothing over: an abort
    EXPECT_EQ(socket.State(), SocketState::wsClosed);
    ASSERT_TRUE(Pump([&] { return events.size() == 2; }));
    // Pumps on after the two expected events, so that a third would be noticed.
    PumpFor(queue, std::chrono::milliseconds(50));
    EXPECT_EQ(events, (Events{"tls 10053", "closed 10053"}));
  }
  // A peer that takes the client's first handshake bytes and answers
  // nothing holds the attempt in the handshake.
  const auto in_the_handshake = [&](testing::LocalPeer& peer, TAsyncSocket& s) {
    s.Addr = "127.0.0.1";
    s.Port = peer.Port();
    s.ConnectTls(Trusting());
    std::string hello;
    // Accepting and reading may wait, so they run on a second thread while this one pumps the
    // queue that drives the socket.
    std::thread reader([&] {
      if (peer.Accept()) hello = peer.Read(1, 10000);
    });
    PumpUntil(queue, [&] { return !hello.empty(); }, std::chrono::milliseconds(10000));
    // The thread refers to hello and peer, so it has to end before this function returns.
    reader.join();
    return !hello.empty();
  };
  events.clear();
  {
    testing::LocalPeer peer;
    ASSERT_TRUE(in_the_handshake(peer, socket));
    EXPECT_EQ(socket.State(), SocketState::wsConnecting);
    socket.Abort();
    PumpFor(queue, std::chrono::milliseconds(300));
    // Aborting an attempt that was never announced gives a single "connected" with an error and no
    // "closed".
    EXPECT_EQ(events, Events{"connected 10004"});
  }
  testing::LocalPeer peer;
  // A socket of its own, so that it can be destroyed in the middle of the handshake while the
  // queue lives on.
  auto doomed = std::make_unique<TAsyncSocket>(queue);
  doomed->OnSessionConnected = [](std::uint16_t) { ADD_FAILURE() << "notification after destruction"; };
  ASSERT_TRUE(in_the_handshake(peer, *doomed));
  doomed.reset();
  // Whatever the destroyed socket had left in the queue would be delivered now and trip the
  // handler above.
  PumpFor(queue, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace tessiva::platform
