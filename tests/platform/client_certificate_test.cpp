// A client certificate sent to a TLS server (Python's ssl module) that
// requires one from the test CA; the certificate and its key checked
// before any connection. The files come from the openssl command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/socket_errors.h"
#include "platform/transport.h"
#include "support/pump.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::platform {
namespace {

using test::TestCertificates;
using test::TlsPeer;

// An empty certificate or key stays empty instead of becoming a path, which gives the settings of
// a client that has none. With a certificate alone, as in WithClient("client.pem"), the key is
// looked for in the certificate's own file.
TlsSettings WithClient(const std::string& certificate, const std::string& key = "", const char* password = "") {
  const TestCertificates& files = TestCertificates::Get();
  TlsSettings tls;
  tls.ServerName = "localhost";
  tls.CaFile = files.CaFile();
  tls.ClientCertificate = certificate.empty() ? "" : files.Local(certificate);
  tls.ClientKey = key.empty() ? "" : files.Local(key);
  tls.KeyPassword = SecretString(password);
  return tls;
}

#ifndef _WIN32
// Runs one socket against a TLS peer. The callbacks turn what happens into texts such as
// "connected 0" in events and gather the bytes in received; both change only while Pump runs the
// queue. A test that makes several connections must clear both before each one, since the socket
// and its callbacks stay the same.
class ClientCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
    socket.OnSessionConnected = [this](std::uint16_t e) { events.push_back("connected " + std::to_string(e)); };
    socket.OnSessionClosed = [this](std::uint16_t e) { events.push_back("closed " + std::to_string(e)); };
    // The echo may come in several pieces, so each notice reads until nothing more is there and
    // appends to what came before.
    socket.OnDataAvailable = [this](std::uint16_t) {
      char buffer[4096];
      int n;
      while ((n = socket.Receive(buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    };
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  bool Pump(const std::function<bool()>& done) { return test::PumpUntil(queue, done, std::chrono::seconds(20)); }

  // Connects, sends a line and waits for the echo or the end: the events.
  void Exchange(const TlsPeer& peer, const TlsSettings& tls) {
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    socket.ConnectTls(tls);
    ASSERT_TRUE(Pump([&] { return !events.empty(); }));
    // A failed connection is no test failure here: the caller looks at events, so that the refusal
    // test can use Exchange as well.
    if (events.back() != "connected 0") return;
    socket.SendStr("EHLO client\r\n");
    // A second event after "connected 0" also ends the wait. Without it, a server that refuses
    // after the handshake would leave the test waiting the full 20 seconds for an echo.
    ASSERT_TRUE(Pump([&] { return received == "EHLO client\r\n" || events.size() > 1; })) << received;
  }

  MessageQueue queue;
  // Declared after the queue, because members are built in this order and the socket is given the
  // queue.
  TAsyncSocket socket{queue};
  std::vector<std::string> events;
  std::string received;
};

TEST_F(ClientCertificateTest, TheCertificateGoesToAServerThatAsksForItAndIsTakenAsItsOwn) {
  for (const char* max_version : {"", "1.2"}) {
    SCOPED_TRACE(max_version);
    events.clear();
    received.clear();
    TlsPeer peer(TlsPeer::Options().RequireClientCertificate().MaxVersion(max_version));
    Exchange(peer, WithClient("client.pem", "server.key"));
    EXPECT_EQ(received, "EHLO client\r\n") << ::testing::PrintToString(events);
    socket.Close();
    // The end of this connection is awaited before the next turn clears events; a late "closed 0"
    // would otherwise be counted for the next connection.
    ASSERT_TRUE(Pump([&] { return Has("closed 0"); }));
    const auto report = peer.WaitForReport();
    ASSERT_TRUE(report);
    // The name comes from the server's report, so it shows that the certificate arrived there and
    // not merely that the connection worked.
    EXPECT_EQ(report->client, "Tessiva Test Client");
  }
}

TEST_F(ClientCertificateTest, AnEncryptedKeyOpensWithItsPassPhrase) {
  TlsPeer peer(TlsPeer::Options().RequireClientCertificate());
  Exchange(peer, WithClient("client.pem", "client-encrypted.key", "geheim-1"));
  EXPECT_EQ(received, "EHLO client\r\n") << ::testing::PrintToString(events);
}

// Under TLS 1.3 the refusal may come only after the client's handshake,
// with the first read; under 1.2 it ends the handshake. Either way the
// error says that the certificate was refused.
TEST_F(ClientCertificateTest, AServerThatRefusesTheCertificateOrMissesOneSaysSo) {
  const std::string refused = std::to_string(TLS_E_CLIENT_CERT_REFUSED);
  for (const char* max_version : {"", "1.2"}) {
    for (const char* certificate : {"client-other.pem", ""}) {
      SCOPED_TRACE(std::string(max_version) + " " + certificate);
      events.clear();
      received.clear();
      TlsPeer peer(TlsPeer::Options().RequireClientCertificate().MaxVersion(max_version));
      // An empty certificate goes with an empty key, which makes the client one that has nothing
      // to send.
      Exchange(peer, WithClient(certificate, *certificate ? "server.key" : ""));
      EXPECT_TRUE(Has("connected " + refused) || Has("closed " + refused)) << ::testing::PrintToString(events);
      EXPECT_EQ(received, "");
    }
  }
}
#endif

// Each row runs the check on settings alone, with no peer started. The refused rows differ in what
// is wrong: the pass phrase, the pairing of key and certificate, a missing key, or a file without
// a certificate.
TEST(CheckClientCertificate, ACertificateAndItsKeyServeAnythingElseIsRefusedWithItsReason) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  test::TempDir dir;
  const std::string text = dir.WriteFile("text.pem", "kein Zertifikat\n").string();
  struct Case {
    TlsSettings tls;
    int error;
    const char* reason;
  };
  TlsSettings not_a_certificate = WithClient("");
  // Set directly, since WithClient would look for the file among the test certificates and not in
  // the temporary folder.
  not_a_certificate.ClientCertificate = text;
#ifdef _WIN32
  const int usable = TLS_E_CLIENT_CERT;  // not built for Schannel yet
#else
  const int usable = 0;
#endif
  const Case cases[] = {
      {WithClient("client.pem", "server.key"), usable, ""},
      {WithClient("client.pem", "client-encrypted.key", "geheim-1"), usable, ""},
      {WithClient("client.pem", "client-encrypted.key", "falsch"), TLS_E_CLIENT_CERT, "pass phrase"},
      {WithClient("client.pem", "other-ca.key"), TLS_E_CLIENT_CERT, "does not match"},
      {WithClient("client.pem"), TLS_E_CLIENT_CERT, "cannot be read"},  // no key in the certificate's file
      {not_a_certificate, TLS_E_CLIENT_CERT, "no PEM certificate"},
      {WithClient("fehlt.pem", "server.key"), TLS_E_CLIENT_CERT, "no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tls.ClientCertificate + " " + c.tls.ClientKey);
    std::string reason;
    EXPECT_EQ(CheckClientCertificate(c.tls, &reason), c.error);
#ifndef _WIN32
    // An empty expected reason is found at position 0 of any string, so the rows with a usable
    // pair are judged by their error code alone.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
#endif
  }
}

}  // namespace
}  // namespace tessiva::platform
