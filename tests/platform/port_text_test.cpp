#include <gtest/gtest.h>

#include <string>

#include "platform/port_text.h"

namespace tessiva::platform {
namespace {

TEST(PortText, NumbersInRangeAndServiceNames) {
  struct Case {
    std::string text;
    bool valid;
    std::uint16_t number;
  };
  const Case cases[] = {
      {"25", true, 25},
      {"1", true, 1},
      {"65535", true, 65535},
      {"00025", true, 25},  // five digits, leading zeros
      {"0", false, 0},
      {"65536", false, 0},
      {"99999", false, 0},
      {"000025", false, 0},  // six digits
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"smtp", true, 0},
      {"SMTP", true, 0},
      {"submission", true, 0},
      {"x-mail_2", true, 0},
      {"25a", true, 0},  // not all digits: a name, which the service list may not know
      {"sm tp", false, 0},
      {"smtp\r\n", false, 0},
      {"25:26", false, 0},
      {"dienst\xC3\xA4", false, 0},
  };
  for (const Case& c : cases) {
    const PortText parsed = ParsePortText(c.text);
    EXPECT_EQ(parsed.valid, c.valid) << c.text;
    EXPECT_EQ(parsed.number, c.number) << c.text;
  }
}

TEST(PortText, MailServicesByNameInAnyCase) {
  struct Case {
    std::string port;
    std::uint16_t known;  // of the name; 0 for a number or another name
    bool implicit_tls;
  };
  const Case cases[] = {
      {"smtp", 25, false},        {"SMTP", 25, false},       {"submission", 587, false},
      {"Submissions", 465, true}, {"smtps", 465, true},      {"SSMTP", 465, true},
      {"465", 0, true},           {"25", 0, false},          {"587", 0, false},
      {"imaps", 0, false},        {"smtps ", 0, false},      {"", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KnownServicePort(c.port), c.known) << c.port;
    EXPECT_EQ(IsImplicitTlsPort(c.port), c.implicit_tls) << c.port;
  }
}

}  // namespace
}  // namespace tessiva::platform
