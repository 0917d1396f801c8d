// The client's TLS from the settings, and the session's lines, in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/security.h"

namespace tessiva::frontend {
namespace {

// The whole value has to match: a leading zero is harmless in "00465", but "4650" and "465x" are
// other ports. The names differ by one letter: "submissions" means TLS from the start,
// "submission" does not.
TEST(IsSmtpsPort, ByNumberOrServiceName) {
  for (const char* port : {"465", "00465", "smtps", "SMTPS", "submissions", "ssmtp"}) {
    EXPECT_TRUE(IsSmtpsPort(port)) << port;
  }
  for (const char* port : {"smtp", "25", "587", "submission", "4650", "", "465x"}) {
    EXPECT_FALSE(IsSmtpsPort(port)) << port;
  }
}

TEST(TlsPolicy, EachModeAndPort) {
  struct Case {
    TlsMode mode;
    const char* port;
    smtp::TSmtpTlsUse use;
    bool continue_unverified;
  };
  // Only kAuto looks at the port: "465" turns tlsIfOffered into tlsImplicit there, while kStartTls
  // keeps tlsRequired and kOff keeps tlsNone on the same port. It is also the only mode that goes
  // on with a server whose certificate failed the check.
  const Case cases[] = {
      {TlsMode::kAuto, "smtp", smtp::tlsIfOffered, true},
      {TlsMode::kAuto, "587", smtp::tlsIfOffered, true},
      // Asked for in auto mode; the client lets it count with tlsIfOffered alone.
      {TlsMode::kAuto, "465", smtp::tlsImplicit, true},
      {TlsMode::kAuto, "smtps", smtp::tlsImplicit, true},
      {TlsMode::kStartTls, "smtp", smtp::tlsRequired, false},
      {TlsMode::kStartTls, "465", smtp::tlsRequired, false},
      {TlsMode::kSmtps, "2525", smtp::tlsImplicit, false},
      {TlsMode::kOff, "465", smtp::tlsNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + c.port);
    Settings settings;
    settings.tls_mode = c.mode;
    settings.port = c.port;
    settings.ca_file = "ca.pem";
    const smtp::TSmtpTlsPolicy policy = TlsPolicy(settings);
    EXPECT_EQ(policy.Use, c.use);
    EXPECT_EQ(policy.ContinueUnverified, c.continue_unverified);
    EXPECT_TRUE(policy.Verify);
    EXPECT_EQ(policy.CaFile, "ca.pem");
    // The same settings with one flag changed: whatever the mode, Verify follows tls_no_verify
    // alone.
    settings.tls_no_verify = true;
    EXPECT_FALSE(TlsPolicy(settings).Verify);
  }
}

TEST(TlsSessionLines, SayWhatWasAgreedAndHowTheCertificateFared) {
  // One session object serves all three parts, each setting just what differs; Protocol and Cipher
  // carry over from the first to the last.
  platform::TlsInfo session;
  session.Protocol = "TLS 1.3";
  session.Cipher = "TLS_AES_256_GCM_SHA384";
  session.SubjectCN = "mail.example.org";
  session.Verified = true;
  EXPECT_EQ(TlsSessionLines(session),
            std::vector<std::string>{"TLS 1.3, TLS_AES_256_GCM_SHA384, Zertifikat von mail.example.org geprüft"});

  session.Verified = false;
  session.Problem = platform::CertificateProblem::kExpired;
  session.Reason = "certificate has expired";
  EXPECT_EQ(TlsSessionLines(session),
            (std::vector<std::string>{
                "TLS 1.3, TLS_AES_256_GCM_SHA384, Zertifikat von mail.example.org nicht geprüft (certificate has "
                "expired)",
                "Hinweis: Zertifikat des Servers nicht vertrauenswürdig (certificate has expired); weiter "
                "verschlüsselt, aber ohne Prüfung des Servers"}));

  // Turned off: the user was told before the connection.
  session.Problem = platform::CertificateProblem::kNotChecked;
  // With no SubjectCN the words "von ..." fall away, and kNotChecked gives one line where kExpired
  // gave two.
  session.Reason = "certificate verification turned off";
  session.SubjectCN.clear();
  EXPECT_EQ(TlsSessionLines(session),
            std::vector<std::string>{
                "TLS 1.3, TLS_AES_256_GCM_SHA384, Zertifikat nicht geprüft (certificate verification turned off)"});
}

}  // namespace
}  // namespace tessiva::frontend
