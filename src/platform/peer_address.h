// What an address of a peer is: only what a decision about the connection
// needs.
#pragma once

#include <string_view>

namespace tessiva::platform {

// Whether the address (IPv4 or IPv6, as text) is this machine's own
// loopback: 127.0.0.0/8, ::1, or an IPv4 loopback address mapped into
// IPv6. A name ("localhost"), an unspecified address or anything that is
// not an address is not.
bool IsLoopbackAddress(std::string_view address);

}  // namespace tessiva::platform
