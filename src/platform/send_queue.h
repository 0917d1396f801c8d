// How much of what was written to a connected socket the system still
// holds unsent, where it tells: for a progress figure that follows the
// peer rather than the writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessiva::platform {

// The bytes in the socket's send queue not yet sent (on Linux, also those
// sent and not yet acknowledged); 0 where the system does not tell, and on
// any failure.
std::size_t UnsentInSendQueue(std::intptr_t native_socket);

}  // namespace tessiva::platform
