#include "platform/startup.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace tessiva::platform {

void StartUp() {
  // The console's code page is asked for at each conversion, and a closed
  // pipe is a write error already. Lines end in "\r\n" themselves: text
  // mode would double the "\r".
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace tessiva::platform
