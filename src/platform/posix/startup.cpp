/*
 * Sets the character locale and makes writes to closed pipes return EPIPE.
 */
#include "platform/startup.h"

#include <clocale>
#include <csignal>

namespace tessiva::platform {

void StartUp() {
  std::setlocale(LC_CTYPE, "");
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tessiva::platform
