/*
 * Runs capture_smtpd.py as a background program and learns about it through files in folder_. The
 * constructors turn TLS and login settings into script arguments and all end in Start, which
 * returns once the file "port" exists and its number has been read. Messages reads the folder
 * afresh on each call and WaitForMessages polls it, so neither needs the server to be still
 * running.
 */
#include "support/real_smtp_server.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/record_file.h"
#include "support/tls_fixture.h"

namespace tessiva::test {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kCaptureScript = TESSIVA_SOURCE_DIR "/tests/support/capture_smtpd.py";

// The Debian interpreter, away from the test's own Python settings and
// writing no bytecode into the source tree.
ProgramRun Python(std::vector<std::string> args) {
  ProgramRun run;
  run.program = kDebianPython;
  run.args = {"-E", "-s", "-B"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  // Bounds the import check, which goes through RunProgram; BackgroundProgram does not read it, so
  // the server may run longer.
  run.timeout = std::chrono::seconds(30);
  return run;
}

std::optional<std::string> CheckAvailable() {
  // Looked for first because RunProgram throws when a program cannot be started, whereas here that
  // has to become a reason to return.
  if (!std::filesystem::exists(kDebianPython)) {
    return std::string("real SMTP server unavailable: ") + kDebianPython + " is missing (apt-get install python3)";
  }
  ProgramResult check = RunProgram(Python({"-c", "import aiosmtpd.smtp"}));
  if (check.exit_code != 0) {
    return "real SMTP server unavailable: " + std::string(kDebianPython) +
           " cannot import aiosmtpd (apt-get install python3-aiosmtpd): " + check.err;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RealSmtpServer::Unavailable() {
  static const std::optional<std::string> reason = CheckAvailable();
  return reason;
}

bool RealSmtpServer::Required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

RealSmtpServer::RealSmtpServer(std::chrono::milliseconds startup) { Start({}, startup); }

RealSmtpServer::RealSmtpServer(const RealSmtpServerTls& tls, std::chrono::milliseconds startup) {
  Start(TlsArgs(tls), startup);
}

RealSmtpServer::RealSmtpServer(const RealSmtpServerAuth& auth, const std::optional<RealSmtpServerTls>& tls,
                               std::chrono::milliseconds startup) {
  std::vector<std::string> args = tls ? TlsArgs(*tls) : std::vector<std::string>{};
  args.insert(args.end(), {"--auth-user", auth.user, "--auth-password", auth.password});
  if (auth.without_tls) args.push_back("--auth-without-tls");
  Start(std::move(args), startup);
}

std::vector<std::string> RealSmtpServer::TlsArgs(const RealSmtpServerTls& tls) {
  const TestCertificates& certificates = TestCertificates::Get();
  // The key is server.key whichever certificate is chosen, so tls.certificate must name one issued
  // for that key.
  std::vector<std::string> args = {"--tls", tls.mode == RealSmtpServerTls::Mode::kImplicit ? "implicit" : "starttls",
                                   "--cert", certificates.Host(tls.certificate),
                                   "--key", certificates.Host("server.key")};
  if (tls.require_starttls) args.push_back("--require-starttls");
  return args;
}

void RealSmtpServer::Start(std::vector<std::string> args, std::chrono::milliseconds startup) {
  // The script path goes in front of the options gathered so far, because the interpreter takes
  // the first argument after its own flags as the script and passes the rest on to it.
  args.insert(args.begin(), {kCaptureScript, "--dir", folder_.Path().string()});
  process_.emplace(Python(std::move(args)), folder_ / "server.log");
  const auto deadline = Clock::now() + startup;
  const std::filesystem::path port_file = folder_ / "port";
  while (!std::filesystem::exists(port_file)) {
    // Asked on every round, so that a server that ends early is reported at once with its log
    // instead of after the whole startup time. When either throw leaves the constructor, process_
    // is destroyed and stops a server still running.
    if (!process_->Running()) throw std::runtime_error("the real SMTP server ended at start:\n" + Log());
    if (Clock::now() > deadline) throw std::runtime_error("the real SMTP server did not listen in time:\n" + Log());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  port_ = static_cast<std::uint16_t>(std::stoi(ReadFileBytes(port_file)));
}

std::vector<CapturedMessage> RealSmtpServer::Messages() const {
  // An envelope file is written after its message: it marks a complete one.
  std::vector<std::filesystem::path> envelopes;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    if (entry.path().extension() == ".envelope") envelopes.push_back(entry.path());
  }
  // directory_iterator promises no order, so the messages come in the order of their envelope
  // names compared as text.
  std::ranges::sort(envelopes);
  std::vector<CapturedMessage> messages;
  for (const std::filesystem::path& envelope : envelopes) {
    CapturedMessage message;
    message.file = std::filesystem::path(envelope).replace_extension(".eml");
    for (const Record& record : ReadRecordFile(envelope)) {
      // Keeps record[1] below in range; a blank line, for example, reads as a single empty field.
      if (record.size() < 2) continue;
      if (record[0] == "mail_from") message.sender = record[1];
      // Each rcpt_to record adds a recipient, while for the other kinds the last record wins.
      if (record[0] == "rcpt_to") message.recipients.push_back(record[1]);
      if (record[0] == "tls") message.tls = record[1];
      if (record[0] == "login") message.login = record[1];
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

bool RealSmtpServer::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  // Counts before looking at the time, so a zero timeout still finds messages already there, and a
  // count of 0 succeeds at once.
  while (Messages().size() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Start calls this while building its own error text, so a log that cannot be read must not throw
// and hide that error.
std::string RealSmtpServer::Log() const {
  try {
    return ReadFileBytes(folder_ / "server.log");
  } catch (const std::runtime_error&) {
    return "(no log)";  // the server never got as far as writing one
  }
}

}  // namespace tessiva::test
