// TAsyncSocket through real proxies of Debian's on loopback: microsocks
// (SOCKS 5, with and without a login) and tinyproxy (HTTP CONNECT), to a
// plain peer and to a TLS server, on Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "local_peer.h"
#include "platform/async_socket.h"
#include "platform/socket_errors.h"
#include "support/host_python.h"
#include "support/proxy_peer.h"
#include "support/pump.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::platform {
namespace {

using testing::LocalPeer;
using tessiva::test::ProxyPeer;
using tessiva::test::PumpUntil;
using tessiva::test::TestCertificates;
using tessiva::test::TlsPeer;

// Notifications are kept in order of arrival as "name code" strings such as "connected 0", so a
// test waits for one by its text and sees error codes and order in the same list.
class ProxySocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket.OnDnsLookupDone = [this](std::uint16_t e) { Record("lookup", e); };
    socket.OnSessionConnected = [this](std::uint16_t e) { Record("connected", e); };
    socket.OnTlsDone = [this](std::uint16_t e) { Record("tls", e); };
    socket.OnSessionClosed = [this](std::uint16_t e) { Record("closed", e); };
    // One notification may stand for more bytes than the buffer holds, so the handler reads until
    // Receive gives nothing more. What is read is appended, since a reply may come in several
    // pieces.
    socket.OnDataAvailable = [this](std::uint16_t) {
      char buffer[4096];
      int n;
      while ((n = socket.Receive(buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    };
  }
  void Record(const std::string& name, std::uint16_t error) { events.push_back(name + " " + std::to_string(error)); }
  // Looks through the whole history: an event left from an earlier attempt would end a wait at
  // once. Tests that connect again clear the list first.
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  bool Pump(const std::function<bool()>& done) { return PumpUntil(queue, done, std::chrono::seconds(20)); }

  // ASSERT_TRUE leaves only this helper, not the test that called it. The parser's reason goes
  // into the message.
  void Through(const std::string& url) {
    std::string reason;
    socket.Proxy = ParseProxyAddress(url, &reason);
    ASSERT_TRUE(socket.Proxy) << url << ": " << reason;
  }

  // The way the client goes: the lookup (left to the proxy), then the
  // connection to its result. The first event that ends the attempt.
  std::string Connect(const std::string& host, const std::string& port, const TlsSettings* tls = nullptr) {
    // With a proxy set, the lookup only hands the name back, and the proxy gets it with the
    // request to connect. The list must hold no earlier "lookup 0" here.
    socket.DnsLookup(host);
    EXPECT_TRUE(Pump([&] { return Has("lookup 0"); }));
    EXPECT_EQ(socket.DnsResult(), host);  // not resolved here
    socket.Addr = socket.DnsResult();
    socket.Port = port;
    if (tls) {
      socket.ConnectTls(*tls);
    } else {
      socket.Connect();
    }
    // Any code ends the wait, as a refusal is reported by the same notification as a success. The
    // caller compares the whole string, code included.
    EXPECT_TRUE(Pump([&] { return std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.rfind("connected ", 0) == 0;
    }); }));
    return events.back();
  }

  // A plain conversation through the tunnel: the peer's greeting, one line back.
  void Converse(LocalPeer& peer) {
    // The far end accepts only after the proxy has opened its own connection, so this is reached
    // once the tunnel stands.
    ASSERT_TRUE(peer.Accept());
    peer.Write("220 mail.example ESMTP\r\n");
    // The comparison is with everything received so far. Bytes left from an earlier conversation
    // would make it fail, hence the clearing between rounds.
    ASSERT_TRUE(Pump([&] { return received == "220 mail.example ESMTP\r\n"; })) << received;
    // Taken before sending, so the wait below ends on this write and not on one counted earlier.
    const std::size_t writes = socket.WriteCount();
    socket.SendStr("QUIT\r\n");
    ASSERT_TRUE(Pump([&] { return socket.WriteCount() > writes; }));
    EXPECT_EQ(peer.Read(6), "QUIT\r\n");
  }

  static TlsSettings Trusting() {
    TlsSettings tls;
    tls.ServerName = "localhost";  // the server's name, not the proxy's
    tls.CaFile = TestCertificates::Get().CaFile();
    return tls;
  }

  // Declared before the socket that is built on it: members are destroyed in reverse order, so the
  // queue outlives the socket.
  MessageQueue queue;
  TAsyncSocket socket{queue};
  std::vector<std::string> events;
  std::string received;
};

TEST_F(ProxySocketTest, SocksWithoutLoginCarriesTheConversation) {
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  ProxyPeer proxy("socks");
  LocalPeer peer;
  // Both spellings, socks5h here and socks5 in the tests below, must leave the lookup to the
  // proxy; Connect checks this each time.
  Through(proxy.Url("socks5h"));
  ASSERT_EQ(Connect("127.0.0.1", peer.Port()), "connected 0") << socket.ProxyReason();
  Converse(peer);
}

TEST_F(ProxySocketTest, SocksLoginRightWrongAndMissing) {
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  ProxyPeer proxy("socks", {"--user", "max", "--password", "geheim"});
  struct Case {
    std::string login;
    std::string event;
  };
  // In SOCKS 5 the method is agreed before a login is sent. A client without a login therefore
  // fails at that step and gets the forbidden code, while a wrong password gets as far as being
  // refused.
  const Case cases[] = {
      {"max:geheim@", "connected 0"},
      {"max:falsch@", "connected " + std::to_string(PROXY_E_LOGIN_REFUSED)},
      {"", "connected " + std::to_string(PROXY_E_FORBIDDEN)},  // no acceptable method
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    LocalPeer peer;
    // Otherwise the "lookup 0" and "connected 0" of the first round would satisfy the waits of the
    // second, which expects a refusal.
    events.clear();
    received.clear();
    Through(proxy.Url("socks5", c.login));
    EXPECT_EQ(Connect("127.0.0.1", peer.Port()), c.event) << socket.ProxyReason();
    if (c.event == "connected 0") {
      Converse(peer);
      socket.Abort();
      // Waiting for the close keeps its event out of the next round's list and leaves the socket
      // closed for the next attempt.
      ASSERT_TRUE(Pump([&] { return Has("closed " + std::to_string(WSAECONNABORTED)); }));
    } else {
      EXPECT_FALSE(socket.ProxyReason().empty());
      // A failed attempt closes the socket by itself, so the next round can connect without an
      // Abort.
      EXPECT_EQ(socket.State(), SocketState::wsClosed);
    }
  }
}

TEST_F(ProxySocketTest, AServerTheProxyCannotReachAndAProxyThatIsNotThere) {
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  ProxyPeer proxy("socks");
  Through(proxy.Url("socks5"));
  // The proxy answers here and it is the server's port that nobody listens on, which gives a
  // different code from the unreachable proxy below.
  EXPECT_EQ(Connect("127.0.0.1", testing::UnusedPort()), "connected " + std::to_string(PROXY_E_TARGET_UNREACHABLE));
  EXPECT_EQ(socket.ProxyReason(), "connection refused by the server");

  events.clear();
  Through("socks5://127.0.0.1:" + testing::UnusedPort());
  // Nothing listens at the proxy's own address, so the attempt ends before any server is asked for
  // and port 25 is never contacted.
  EXPECT_EQ(Connect("127.0.0.1", "25"), "connected " + std::to_string(PROXY_E_UNREACHABLE));
  EXPECT_NE(socket.ProxyReason().find("Connection refused"), std::string::npos) << socket.ProxyReason();
}

TEST_F(ProxySocketTest, HttpConnectAllowedForbiddenAndItsLogin) {
  TESSIVA_SKIP_WITHOUT_PROXY("tinyproxy");
  LocalPeer peer;
  {
    ProxyPeer proxy("http", {"--connect-port", peer.Port()});
    Through(proxy.Url("http"));
    ASSERT_EQ(Connect("127.0.0.1", peer.Port()), "connected 0") << socket.ProxyReason();
    Converse(peer);
    socket.Abort();
    events.clear();
    // Only the server's port is allowed.
    EXPECT_EQ(Connect("127.0.0.1", testing::UnusedPort()), "connected " + std::to_string(PROXY_E_FORBIDDEN));
    EXPECT_EQ(socket.ProxyReason(), "403 Access violation");
  }
  // The server's port is allowed here too, so only the login decides between the three results.
  ProxyPeer proxy("http", {"--connect-port", peer.Port(), "--user", "max", "--password", "geheim"});
  // Unlike SOCKS, an HTTP proxy can say that it wants a login, so a missing one has its own code.
  // The successful case stands last: the failures leave the socket closed, and no round has to
  // abort a connection.
  const struct {
    std::string login;
    int error;
  } cases[] = {{"", PROXY_E_LOGIN_REQUIRED}, {"max:falsch@", PROXY_E_LOGIN_REFUSED}, {"max:geheim@", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    events.clear();
    received.clear();
    Through(proxy.Url("http", c.login));
    EXPECT_EQ(Connect("127.0.0.1", peer.Port()), "connected " + std::to_string(c.error)) << socket.ProxyReason();
    if (c.error == 0) {
      Converse(peer);
    } else {
      // tinyproxy answers a wrong login with 401.
      EXPECT_TRUE(socket.ProxyReason() == "407 Proxy Authentication Required" ||
                  socket.ProxyReason() == "401 Unauthorized")
          << socket.ProxyReason();
    }
  }
}

// TLS from the start and by STARTTLS through each kind of tunnel, the
// certificate checked against the server's name.
TEST_F(ProxySocketTest, TlsRunsThroughEitherTunnelUnchanged) {
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  TESSIVA_SKIP_WITHOUT_PROXY("tinyproxy");
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  for (const bool starttls : {false, true}) {
    for (const std::string kind : {"socks", "http"}) {
      SCOPED_TRACE(kind + (starttls ? " STARTTLS" : " TLS"));
      events.clear();
      received.clear();
      TlsPeer peer(starttls ? TlsPeer::Options().StartTls() : TlsPeer::Options());
      ProxyPeer proxy(kind, {"--connect-port", peer.Port()});
      Through(proxy.Url(kind == "socks" ? "socks5" : "http"));
      const TlsSettings tls = Trusting();
      if (starttls) {
        ASSERT_EQ(Connect("127.0.0.1", peer.Port()), "connected 0") << socket.ProxyReason();
        socket.SendStr("STARTTLS\r\n");
        ASSERT_TRUE(Pump([&] { return received == "220 Go ahead\r\n"; })) << received;
        // The echo is later compared with all that was received, so the plain reply must be gone.
        // The handler has already taken it out of the socket, which matters because StartTls fails
        // on unread plain bytes.
        received.clear();
        socket.StartTls(tls);
        ASSERT_TRUE(Pump([&] { return Has("tls 0"); })) << socket.TlsSession().Reason;
      } else {
        // With TLS from the start, "connected 0" is the event to wait for; the "tls" event is
        // awaited only after StartTls.
        ASSERT_EQ(Connect("127.0.0.1", peer.Port(), &tls), "connected 0")
            << socket.ProxyReason() << socket.TlsSession().Reason;
      }
      EXPECT_TRUE(socket.TlsSession().Verified) << socket.TlsSession().Reason;
      EXPECT_EQ(socket.TlsSession().SubjectCN, "localhost");
      socket.SendStr("EHLO through\r\n");
      ASSERT_TRUE(Pump([&] { return received == "EHLO through\r\n"; })) << received;  // echoed
      socket.Close();
      ASSERT_TRUE(Pump([&] { return Has("closed 0"); }));
      // Asked for after the close has been seen, so the server's session is over when its report
      // is awaited.
      const auto report = peer.WaitForReport();
      ASSERT_TRUE(report);
      EXPECT_TRUE(report->handshake);
    }
  }
}

}  // namespace
}  // namespace tessiva::platform
