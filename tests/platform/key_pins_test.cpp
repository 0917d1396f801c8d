// Pinned keys: the list as written, and a TLS server (Python's ssl module)
// whose key is pinned, or not, with certificates and pins made by the
// openssl command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/key_pins.h"
#include "platform/socket_errors.h"
#include "support/pump.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::platform {
namespace {

using test::TestCertificates;
using test::TlsPeer;

const std::string kPin = "sha256//" + std::string(42, 'A') + "Q=";

TEST(ParseKeyPins, OneOrMoreSha256PinsAndNothingElse) {
  using Pins = std::vector<std::string>;
  EXPECT_EQ(ParseKeyPins(kPin), Pins{kPin});
  EXPECT_EQ(ParseKeyPins(" " + kPin + " ; " + kPin), (Pins{kPin, kPin}));
  const std::string bad[] = {
      "",
      kPin + ";",                                  // an empty pin
      "sha1//" + std::string(42, 'A') + "Q=",      //
      "SHA256//" + std::string(42, 'A') + "Q=",    //
      "sha256//" + std::string(43, 'A'),           // no padding
      "sha256//" + std::string(42, 'A') + "B=",    // not the form of any digest
      "sha256//" + std::string(41, 'A') + "*Q=",   //
      "sha256//" + std::string(44, 'A') + "Q=",    // too long
      "sha256:" + std::string(42, 'A') + "Q=",     //
  };
  for (const std::string& text : bad) EXPECT_FALSE(ParseKeyPins(text)) << text;
}

TEST(KeyPinOf, TheBase64OfTheDigest) {
  // The SHA-256 of nothing, as "openssl dgst -sha256 -binary | base64" gives it.
  EXPECT_EQ(KeyPinOf(""), "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

#ifndef _WIN32
class KeyPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
    socket.OnSessionConnected = [this](std::uint16_t e) { connected = e; };
  }

  static std::string Pin(const char* name) { return test::ReadFileBytes(TestCertificates::Get().Local(name)); }

  // The first answer to a TLS connection to a peer with `certificate`.
  int Connect(const std::string& certificate, const std::vector<std::string>& pins, bool ca_file = false) {
    TlsPeer peer(TlsPeer::Options().Certificate(certificate));
    TlsSettings tls;
    tls.ServerName = "localhost";
    if (ca_file) tls.CaFile = TestCertificates::Get().CaFile();
    tls.Pins = pins;
    socket.Addr = "127.0.0.1";
    socket.Port = peer.Port();
    connected = -1;
    socket.ConnectTls(tls);
    EXPECT_TRUE(test::PumpUntil(queue, [&] { return connected >= 0; }, std::chrono::seconds(20)));
    const int result = connected;
    socket.Abort();
    test::PumpUntil(queue, [&] { return socket.State() == SocketState::wsClosed; }, std::chrono::seconds(5));
    return result;
  }

  MessageQueue queue;
  TAsyncSocket socket{queue};
  int connected = -1;
};

TEST_F(KeyPinTest, AKeyOfTheChainThatIsPinnedIsTrustedWhoeverIssuedIt) {
  // Self-signed, and from a CA nobody trusts: the pin of the leaf's key,
  // of the CA's key in the chain, one of two.
  EXPECT_EQ(Connect("self-signed.pem", {Pin("server.pin")}), 0) << socket.TlsSession().Reason;
  EXPECT_TRUE(socket.TlsSession().Verified);
  EXPECT_EQ(Connect("unrelated.pem", {Pin("other-ca.pin")}), 0) << socket.TlsSession().Reason;
  EXPECT_EQ(Connect("unrelated.pem", {kPin, Pin("server.pin")}), 0) << socket.TlsSession().Reason;
}

TEST_F(KeyPinTest, WithoutAPinnedKeyEvenATrustedServerIsRefusedAndItsKeyNamed) {
  EXPECT_EQ(Connect("localhost.pem", {Pin("other-ca.pin")}, true), TLS_E_PIN_MISMATCH);
  EXPECT_EQ(socket.TlsSession().Reason, Pin("server.pin"));
  EXPECT_FALSE(socket.TlsSession().Verified);
  EXPECT_EQ(Connect("localhost.pem", {Pin("server.pin")}, true), 0);  // the pinned one passes
}

TEST_F(KeyPinTest, TheNameAndTheDatesAreStillChecked) {
  EXPECT_EQ(Connect("expired.pem", {Pin("server.pin")}), TLS_E_UNTRUSTED);
  EXPECT_EQ(socket.TlsSession().Problem, CertificateProblem::kExpired);
  EXPECT_EQ(Connect("other-name.pem", {Pin("server.pin")}), TLS_E_UNTRUSTED);
  EXPECT_EQ(socket.TlsSession().Problem, CertificateProblem::kNameMismatch);
}
#endif

}  // namespace
}  // namespace tessiva::platform
