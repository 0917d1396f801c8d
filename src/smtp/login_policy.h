// Where a login may go: the one rule that keeps credentials off an
// unencrypted network.
#pragma once

#include <string_view>

namespace tessiva::smtp {

// Credentials travel only over an encrypted session, or to a server at
// one of this machine's own addresses (`peer_address`, the address the
// connection was made to), where a local relay may ask for a login
// without TLS: nothing of that connection crosses a network.
bool MaySendCredentials(bool encrypted, std::string_view peer_address);

}  // namespace tessiva::smtp
