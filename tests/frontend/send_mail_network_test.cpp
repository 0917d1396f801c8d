// The program's way to the server: through real proxies on loopback
// (microsocks, tinyproxy) to aiosmtpd, from a local address; and each
// failure of the way told by its line and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asio.hpp>

#include "support/job_lines.h"
#include "support/proxy_peer.h"
#include "support/real_smtp_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tessiva::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the program with a fixed message and the caller's options behind it. /TLS=OFF is among the
// fixed ones, so a test about TLS has to build its own ProgramRun, as the two at the end do.
ProgramResult Send(Lines more) {
  ProgramRun run;
  run.args = {"/TO=anna@example.com", "/REPLYTO=absender@example.com", "/SUBJECT=Durch den Proxy", "/TLS=OFF"};
  run.args.insert(run.args.end(), more.begin(), more.end());
  run.env = {{"LC_ALL", "C.UTF-8"}};
  return RunProgram(run);
}

std::string FreePort() {
  // Port 0 lets the system choose a port that is free; the acceptor's destructor gives it back on
  // return, so a connection to it is refused.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(acceptor.local_endpoint().port());  // nothing listens once it is closed
}

bool HasLineStarting(const Lines& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    // rfind with position 0 can match at the start of the line alone, so this is a test for a
    // prefix, not a search.
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(SendMailNetwork, TheMessageGoesThroughEitherProxyAndFromTheLocalAddress) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  TESSIVA_SKIP_WITHOUT_PROXY("tinyproxy");
  RealSmtpServer server;
  const std::string port = std::to_string(server.Port());
  ProxyPeer socks("socks", {"--user", "max", "--password", "geheim"});
  // This proxy opens tunnels to the mail server's port only, so the second run shows that the
  // program asks for just that port.
  ProxyPeer http("http", {"--connect-port", port});
  const Lines runs[] = {
      {"/HOST=127.0.0.1:" + port, "/PROXY=" + socks.Url("socks5h", "max:geheim@")},
      {"/HOST=127.0.0.1:" + port, "/PROXY=" + http.Url("http")},
      {"/HOST=127.0.0.1:" + port, "/BIND=127.0.0.1", "/TIMEOUT=30"},
  };
  // One server collects the messages of all three runs, so the count to wait for rises with each:
  // 1, 2, 3. back() is then the message of the current run.
  std::size_t sent = 0;
  for (const Lines& args : runs) {
    SCOPED_TRACE(args.back());
    const ProgramResult r = Send(args);
    ASSERT_EQ(r.exit_code, 0) << r.Summary() << server.Log();
    ASSERT_TRUE(server.WaitForMessages(++sent)) << server.Log();
    EXPECT_NE(server.Messages().back().Data().find("Subject: Durch den Proxy"), std::string::npos);
  }
}

TEST(SendMailNetwork, EachFailureOfTheProxyHasItsLineAndStatus) {
  TESSIVA_SKIP_WITHOUT_PROXY("microsocks");
  TESSIVA_SKIP_WITHOUT_PROXY("tinyproxy");
  // Nothing listens here. The HTTP proxy permits tunnels to this port alone, so the last case,
  // which asks for a second free port, gets the proxy's 403 with a right login.
  const std::string nowhere = FreePort();
  ProxyPeer socks("socks", {"--user", "max", "--password", "geheim"});
  ProxyPeer open_socks("socks");
  ProxyPeer http("http", {"--connect-port", nowhere, "--user", "max", "--password", "geheim"});
  // The status sorts the failures: 75 where the proxy or the server cannot be reached, 77 where a
  // login is asked for or refused, 69 where the proxy will not make the connection. `line` is a
  // prefix, which lets the last entry stop after "(403".
  const struct {
    std::string proxy;
    std::string port;
    int status;
    std::string line;
  } cases[] = {
      {"socks5://127.0.0.1:" + FreePort(), nowhere, 75, "> Fehler: Der Proxy ist nicht erreichbar"},
      {open_socks.Url("socks5"), nowhere, 75, "> Fehler: Der Proxy erreicht den Server nicht"},
      {socks.Url("socks5"), nowhere, 69,
       "> Fehler: Der Proxy lässt die Verbindung nicht zu (no acceptable method (no login was offered)); keine "
       "Anmeldedaten angegeben"},
      {socks.Url("socks5", "max:falsch@"), nowhere, 77,
       "> Fehler: Der Proxy hat die Anmeldung abgelehnt (the proxy refused the user name and password); "
       "Anmeldedaten angegeben"},
      {http.Url("http"), nowhere, 77,
       "> Fehler: Der Proxy verlangt eine Anmeldung (407 Proxy Authentication Required); keine Anmeldedaten "
       "angegeben"},
      {http.Url("http", "max:geheim@"), FreePort(), 69, "> Fehler: Der Proxy lässt die Verbindung nicht zu (403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const ProgramResult r = Send({"/HOST=127.0.0.1:" + c.port, "/PROXY=" + c.proxy});
    EXPECT_EQ(r.exit_code, c.status) << r.Summary();
    EXPECT_TRUE(HasLineStarting(JobLines(r), c.line)) << r.Summary();
  }
}

#ifndef _WIN32
// The TLS server takes only certificates of the test CA. Under TLS 1.3 its
// refusal comes after the handshake, where the greeting is awaited; under
// 1.2 it ends the handshake. Either way the line names the certificate.
TEST(SendMailNetwork, AServerThatRefusesTheClientCertificateIsToldByItsName) {
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  const TestCertificates& files = TestCertificates::Get();
  for (const char* max_version : {"", "1.2"}) {
    for (const bool with_certificate : {true, false}) {
      SCOPED_TRACE(std::string(max_version) + (with_certificate ? " other CA" : " none"));
      TlsPeer peer(TlsPeer::Options().RequireClientCertificate().MaxVersion(max_version));
      Lines args = {"/HOST=localhost:" + peer.Port(), "/TLS=SMTPS", "/CAFILE=" + files.CaFile()};
      if (with_certificate) {
        args.insert(args.end(), {"/CERT=" + files.Local("client-other.pem"), "/KEY=" + files.Local("server.key")});
      }
      // Built by hand, since Send() would add /TLS=OFF to a test that needs TLS from the start.
      ProgramRun run;
      run.args = {"/TO=anna@example.com", "/REPLYTO=absender@example.com"};
      run.args.insert(run.args.end(), args.begin(), args.end());
      const ProgramResult r = RunProgram(run);
      EXPECT_EQ(r.exit_code, 69) << r.Summary();
      const std::string line = with_certificate ? "> Fehler: Der Server hat das Client-Zertifikat " +
                                                      files.Local("client-other.pem") + " abgelehnt"
                                                : "> Fehler: Der Server verlangt ein Client-Zertifikat (/CERT)";
      EXPECT_TRUE(HasLineStarting(JobLines(r), line)) << r.Summary();
    }
  }
}

// The relay's certificate is from the test CA, which is not given: the pin
// alone makes it trusted; a pin of another key refuses it, though a CA
// file would trust it.
TEST(SendMailNetwork, APinnedKeyDecidesTheTrust) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();
  const TestCertificates& files = TestCertificates::Get();
  RealSmtpServer server(RealSmtpServerTls{RealSmtpServerTls::Mode::kImplicit});
  const std::string host = "/HOST=localhost:" + std::to_string(server.Port());
  const std::string pin = ReadFileBytes(files.Local("server.pin"));
  const std::string other = ReadFileBytes(files.Local("other-ca.pin"));
  ProgramRun run;
  // The pin that fits stands second, so the run succeeds only if every pin of the list is tried,
  // not the first alone.
  run.args = {"/TO=anna@example.com", "/REPLYTO=absender@example.com", host, "/TLS=SMTPS", "/TLSPIN=" + other + ";" + pin};
  const ProgramResult pinned = RunProgram(run);
  ASSERT_EQ(pinned.exit_code, 0) << pinned.Summary() << server.Log();
  EXPECT_TRUE(HasLineStarting(JobLines(pinned), "> TLS 1.3, ")) << pinned.Summary();
  // Now the CA file would satisfy the usual check and only the foreign pin is given: the refusal
  // can come from the pin alone. The expected line ends with the server's own pin, the value a
  // user would have to compare.
  run.args = {"/TO=anna@example.com", "/REPLYTO=absender@example.com", host, "/TLS=SMTPS", "/TLSPIN=" + other,
              "/CAFILE=" + files.CaFile()};
  const ProgramResult refused = RunProgram(run);
  EXPECT_EQ(refused.exit_code, 69) << refused.Summary();
  EXPECT_TRUE(HasLineStarting(JobLines(refused),
                              "> Fehler: Der Schlüssel des Servers passt zu keinem festgelegten Schlüssel: " + pin))
      << refused.Summary();
}
#endif

}  // namespace
}  // namespace tessiva::test
