/*
 * Checks that without TLS a login may go only to a loopback peer.
 */
#include "smtp/login_policy.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessiva::smtp {
namespace {

TEST(MaySendCredentials, EncryptedOrToThisMachineOnly) {
  struct Case {
    std::string_view peer;
    bool in_the_clear;  // allowed without TLS
  };
  const Case cases[] = {
      {"127.0.0.1", true},   {"127.53.0.9", true},    {"::1", true},          {"::ffff:127.0.0.1", true},
      {"192.0.2.25", false}, {"10.1.1.1", false},     {"2001:db8::25", false}, {"::ffff:192.0.2.25", false},
      {"0.0.0.0", false},    {"localhost", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaySendCredentials(false, c.peer), c.in_the_clear) << c.peer;
    EXPECT_TRUE(MaySendCredentials(true, c.peer)) << c.peer;  // TLS: wherever the server is
  }
}

}  // namespace
}  // namespace tessiva::smtp
