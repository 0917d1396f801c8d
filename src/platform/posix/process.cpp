#include "platform/process.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exception.h"

namespace tessiva::platform {

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) throw Exception(std::string("/proc/self/exe: ") + std::strerror(errno));
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The shell has split the arguments already; they are used as delivered.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace tessiva::platform
