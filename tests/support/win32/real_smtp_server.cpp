// Under Windows the real SMTP server (a Linux program) is not started: the
// tests that need it skip, and tessiva.exe meets that server in the
// end-to-end tests run from Linux.
#include "support/real_smtp_server.h"

#include <stdexcept>

namespace tessiva::test {

namespace {

const char kReason[] =
    "real SMTP server unavailable: it runs on the Linux side (the end-to-end tests of tessiva.exe under Wine)";

}  // namespace

std::optional<std::string> RealSmtpServer::Unavailable() { return std::string(kReason); }

bool RealSmtpServer::Required() { return false; }  // it never runs here

RealSmtpServer::RealSmtpServer(std::chrono::milliseconds) { throw std::runtime_error(kReason); }
RealSmtpServer::RealSmtpServer(const RealSmtpServerTls&, std::chrono::milliseconds) {
  throw std::runtime_error(kReason);
}
RealSmtpServer::RealSmtpServer(const RealSmtpServerAuth&, const std::optional<RealSmtpServerTls>&,
                               std::chrono::milliseconds) {
  throw std::runtime_error(kReason);
}

std::vector<CapturedMessage> RealSmtpServer::Messages() const { return {}; }

bool RealSmtpServer::WaitForMessages(std::size_t, std::chrono::milliseconds) const { return false; }

std::string RealSmtpServer::Log() const { return "(not started)"; }

}  // namespace tessiva::test
