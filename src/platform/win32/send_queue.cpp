#include "platform/send_queue.h"

namespace tessiva::platform {

// Windows has no count of the unsent bytes: SIO_IDEAL_SEND_BACKLOG_QUERY
// tells how much the system would like queued, not how much is, so the
// figure stays that of the bytes handed over.
std::size_t UnsentInSendQueue(std::intptr_t /*native_socket*/) { return 0; }

}  // namespace tessiva::platform
