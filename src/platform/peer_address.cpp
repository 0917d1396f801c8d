#include "platform/peer_address.h"

#include <string>
#include <system_error>

#include <asio/ip/address.hpp>

namespace tessiva::platform {

bool IsLoopbackAddress(std::string_view address) {
  std::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (parsed.is_v4()) return parsed.to_v4().is_loopback();
  const asio::ip::address_v6 v6 = parsed.to_v6();
  // ::ffff:127.0.0.1 is the IPv4 loopback as a dual-stack socket reports it.
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace tessiva::platform
