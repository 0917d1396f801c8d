/*
 * Asks the kernel how many bytes a socket's send queue still holds, answering 0 where the query is
 * unavailable or fails.
 */
#include "platform/send_queue.h"

#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace tessiva::platform {

std::size_t UnsentInSendQueue(std::intptr_t native_socket) {
#if defined(SIOCOUTQ)
  int unsent = 0;
  if (::ioctl(static_cast<int>(native_socket), SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::size_t>(unsent);
#else
  (void)native_socket;
  return 0;
#endif
}

}  // namespace tessiva::platform
