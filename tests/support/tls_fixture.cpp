/*
 * Starts the Python helpers behind the TLS tests and learns what they did from files they leave in
 * a folder. The certificate set is made once, on first use, and a peer takes its certificate and
 * key from it. A peer's constructor returns only when the port file is there, so Port() has its
 * value from then on; WaitForReport() later polls for the report. A helper that is not ready in
 * time becomes an exception that carries its log.
 */
#include "support/tls_fixture.h"

#include <stdexcept>
#include <thread>

#include "support/record_file.h"
#include "support/temp_dir.h"

namespace tessiva::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a file that a host program writes last.
bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    // The deadline is looked at only after a failed check, so a file already there is found even
    // with a timeout of zero.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// For logs quoted in other messages: one that cannot be read must not replace the error being
// reported.
std::string ReadOr(const std::filesystem::path& file, std::string fallback) {
  try {
    return ReadFileBytes(file);
  } catch (const std::runtime_error&) {
    return fallback;
  }
}

}  // namespace

TestCertificates::TestCertificates() {
  const std::string log = folder_.Host("make.log");
  {
    HostPython make("make_test_certs.py", {"--dir", folder_.Host("")}, log);
    if (WaitForFile(folder_.Local("done"), std::chrono::seconds(60))) return;
  }
  throw std::runtime_error("the test certificates were not made:\n" +
                           ReadOr(folder_.Local("make.log"), "(no output)"));
}

const TestCertificates& TestCertificates::Get() {
  // If the constructor throws, the static stays uninitialised and the next call tries again.
  static const TestCertificates certificates;
  return certificates;
}

TlsPeer::TlsPeer(const Options& options) {
  const TestCertificates& certificates = TestCertificates::Get();
  std::vector<std::string> args = {"--dir", folder_.Host(""), "--cert", certificates.Host(options.certificate),
                                   "--key", certificates.Host("server.key")};
  if (options.starttls) args.push_back("--starttls");
  if (!options.max_version.empty()) args.insert(args.end(), {"--max-version", options.max_version});
  if (options.close_at_hello) args.push_back("--close-at-hello");
  if (options.client_certificate) args.insert(args.end(), {"--client-ca", certificates.Host("ca.pem")});
  process_.emplace("tls_peer.py", args, folder_.Host("peer.log"));
  if (!WaitForFile(folder_.Local("port"), std::chrono::seconds(20))) {
    throw std::runtime_error("the TLS peer did not listen in time:\n" + Log());
  }
  // The file is written whole (renamed into place); its line is the port.
  const std::string text = ReadFileBytes(folder_.Local("port"));
  // Without a line feed find() gives npos, and substr() then takes the whole text.
  port_ = text.substr(0, text.find('\n'));
}

std::optional<TlsPeer::Report> TlsPeer::WaitForReport(std::chrono::milliseconds timeout) const {
  if (!WaitForFile(folder_.Local("report"), timeout)) return std::nullopt;
  Report report;
  for (const Record& record : ReadRecordFile(folder_.Local("report"))) {
    // Reading record[1] needs a name and a value; records with other names change nothing.
    if (record.size() < 2) continue;
    if (record[0] == "handshake") report.handshake = record[1] == "1";
    if (record[0] == "received") report.received = std::stoul(record[1]);
    if (record[0] == "version") report.version = record[1];
    if (record[0] == "error") report.error = record[1];
    if (record[0] == "client") report.client = record[1];
  }
  return report;
}

std::string TlsPeer::Log() const { return ReadOr(folder_.Local("peer.log"), "(no output)"); }

}  // namespace tessiva::test
