#include "platform/peer_address.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessiva::platform {
namespace {

TEST(IsLoopbackAddress, OnlyThisMachinesOwnAddresses) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.0", true},
      {"127.255.255.254", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},  // IPv4 loopback on a dual-stack socket
      {"::ffff:127.9.9.9", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"192.168.1.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped: another address
      {"fe80::1", false},
      {"2001:db8::1", false},
      {"localhost", false},  // a name is not an address
      {"127.0.0.1.example.org", false},
      {"127.0.0.1 ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace tessiva::platform
