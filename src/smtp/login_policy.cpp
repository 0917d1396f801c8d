/*
 * Decides whether a login may be sent; the address matters only without encryption.
 */
#include "smtp/login_policy.h"

#include "platform/peer_address.h"

namespace tessiva::smtp {

bool MaySendCredentials(bool encrypted, std::string_view peer_address) {
  return encrypted || platform::IsLoopbackAddress(peer_address);
}

}  // namespace tessiva::smtp
