/*
 * Starts child processes, and runs a shell command for the first line it prints.
 * RunCommandForFirstLine hands StartChild the write end of a pipe, reads the other end up to a
 * deadline, then reaps the shell and turns its exit status and output into an outcome. StartChild
 * passes on a filtered copy of this process's environment and leaves it to the caller to close
 * output_fd and to wait for the pid.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/exception.h"

extern char** environ;

namespace tessiva::platform {

namespace {

// The variables no child gets.
constexpr std::string_view kKeptFromChildren[] = {kPasswordVariable};

bool KeptFromChildren(std::string_view entry) {
  // Names are compared whole, so withholding ABC still lets ABCD=1 through; an entry without '='
  // counts as all name.
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const std::string_view kept : kKeptFromChildren) {
    if (name == kept) return true;
  }
  return false;
}

}  // namespace

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) throw Exception(std::string("/proc/self/exe: ") + std::strerror(errno));
  // readlink writes no terminator; its return value is the only sign of the length.
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The shell has split the arguments already; they are used as delivered.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!KeptFromChildren(*entry)) entries.emplace_back(*entry);
  }
  return entries;
}

// Returns the pid, or 0 with the reason in error: posix_spawnp returns its error number rather
// than setting errno.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args, int output_fd, int& error,
                 bool own_group) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings, as argv does into program and args, so they must stay alive
  // and unchanged until posix_spawnp returns.
  std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its messages are not ours to show: our own error texts say what failed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The child starts with the default signal handling, whatever ours is.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The mask was copied above while the set was empty, so the set can be reused here. Ignored
  // signals stay ignored across exec, hence the explicit reset.
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    // Group 0 means a new group numbered as the child's pid, so a caller can signal the whole
    // group through -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = 0;
  error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : 0;
}

namespace {

// Output beyond this is read and dropped: a password is one short line.
constexpr std::size_t kMostOutputKept = 64 * 1024;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  // Rounded down: 0.4 ms left gives 0, which the callers take as expired. A negative timeout would
  // make poll wait without limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the child until the deadline; false if it still runs.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return true;
    // Tested after waitpid, so a child that has ended is reaped even when the deadline has passed.
    if (MillisecondsLeft(deadline) == 0) return false;
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace

CommandFirstLine RunCommandForFirstLine(const std::string& command, std::chrono::milliseconds limit) {
  CommandFirstLine result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  int error = 0;
  const pid_t pid = StartChild("/bin/sh", {"-c", command}, fds[1], error, /*own_group=*/true);
  ::close(fds[1]);
  if (pid == 0) {
    ::close(fds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SecretString output;
  char buffer[4096];
  bool in_time = true;
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      in_time = false;
      break;
    }
    const int n = ::poll(&ready, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file comes once every holder of the write end has closed it; a background job of the
    // command's can keep the loop going to the deadline.
    if (got <= 0) break;
    // With 65000 bytes held the room is 536, so a read of 4096 adds 536 and later ones nothing.
    // Reading goes on regardless, or a full pipe would block the child.
    const std::size_t room = kMostOutputKept - std::min(kMostOutputKept, output.Size());
    output.Append(std::string_view(buffer, std::min(room, static_cast<std::size_t>(got))));
  }
  WipeSecret(buffer, sizeof buffer);
  ::close(fds[0]);
  int status = 0;
  if (in_time) in_time = WaitUntil(pid, deadline, status);
  if (!in_time) {
    // The shell's children go with it: its group is ended as a whole.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.outcome = CommandOutcome::kTooLong;
    return result;
  }
  // A command that exits with 3 gives kFailed and 3, one ended by a signal gives -1; what it
  // printed is dropped either way.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.outcome = CommandOutcome::kFailed;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  std::string_view line = output.View();
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    result.outcome = CommandOutcome::kNoOutput;
    return result;
  }
  result.first_line = SecretString(line);
  result.outcome = CommandOutcome::kDone;
  return result;
}

}  // namespace tessiva::platform
