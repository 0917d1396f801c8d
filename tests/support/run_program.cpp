#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace tessiva::test {

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// What the child reports through the close-on-exec pipe when it cannot
// become the program: which step failed and its errno.
struct StartFailure {
  char step;  // 'd' working folder, 'x' exec
  int error;
};

[[noreturn]] void ReportStartFailure(int report_fd, char step) {
  StartFailure failure{step, errno};
  [[maybe_unused]] ssize_t written = ::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeProgram(const char* path, char* const* argv, char* const* envp, const char* dir,
                                int stdin_fd, int out_fd, int err_fd, int report_fd) {
  // Its own process group, so that a time-out kills whatever it started too.
  ::setpgid(0, 0);
  if (dir != nullptr && ::chdir(dir) != 0) ReportStartFailure(report_fd, 'd');
  if (stdin_fd >= 0) {
    ::dup2(stdin_fd, 0);
  } else {
    ::close(0);
  }
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::execve(path, argv, envp);
  ReportStartFailure(report_fd, 'x');
}

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    std::string_view name = variable.substr(0, variable.find('='));
    if (!extra.contains(std::string(name))) merged.emplace_back(variable);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what is there; false once the writer side is closed.
bool ReadAvailable(int fd, std::string& into) {
  std::array<char, 65536> block;
  for (;;) {
    ssize_t count = ::read(fd, block.data(), block.size());
    if (count > 0) {
      into.append(block.data(), static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return false;
  }
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Collects both outputs until both are closed or the deadline passes;
// true when both closed in time.
bool CollectOutput(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  while (out_fd.Get() >= 0 || err_fd.Get() >= 0) {
    std::array<pollfd, 2> watched{pollfd{out_fd.Get(), POLLIN, 0}, pollfd{err_fd.Get(), POLLIN, 0}};
    int ready = ::poll(watched.data(), watched.size(), MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (watched[0].revents != 0 && !ReadAvailable(out_fd.Get(), out)) out_fd.Reset();
    if (watched[1].revents != 0 && !ReadAvailable(err_fd.Get(), err)) err_fd.Reset();
  }
  return true;
}

// Waits for the child's end until the deadline; true when it ended.
bool WaitForExit(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not ours any more: nothing to wait for
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::string ProgramResult::Summary() const {
  std::ostringstream text;
  if (timed_out) text << "timed out after " << elapsed.count() << " ms; ";
  if (Exited()) {
    text << "exit status " << exit_code;
  } else {
    text << "ended by signal " << signal << " (" << ::strsignal(signal) << ")";
  }
  text << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err << "\n--------------";
  return text.str();
}

namespace {

// Starts the child with its output on these descriptors; returns once it
// runs the program. Throws when it cannot.
pid_t Spawn(const ProgramRun& run, int out_fd, int err_fd, int input_fd = -1) {
  std::vector<std::string> argv_texts{run.program.string()};
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_texts = MergedEnvironment(run.env);
  std::vector<char*> argv = PointerArray(argv_texts);
  std::vector<char*> envp = PointerArray(env_texts);
  const std::string program = run.program.string();
  const std::string dir = run.working_dir.string();

  Fd null_input;
  if (input_fd >= 0) {
    null_input = Fd(::fcntl(input_fd, F_DUPFD_CLOEXEC, 0));
    if (null_input.Get() < 0) throw std::system_error(errno, std::generic_category(), "dup input");
  } else if (!run.close_stdin) {
    null_input = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_input.Get() < 0) throw std::system_error(errno, std::generic_category(), "open /dev/null");
  }
  Pipe report_pipe = MakePipe();

  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    BecomeProgram(program.c_str(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(),
                  null_input.Get(), out_fd, err_fd, report_pipe.write.Get());
  }
  // Set here too, so that a kill right after fork finds the group.
  ::setpgid(pid, pid);
  report_pipe.write.Reset();

  // The report pipe closes on a successful exec; a failure arrives as data.
  StartFailure failure{};
  ssize_t reported;
  do {
    reported = ::read(report_pipe.read.Get(), &failure, sizeof failure);
  } while (reported < 0 && errno == EINTR);
  if (reported == static_cast<ssize_t>(sizeof failure)) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    throw std::system_error(failure.error, std::generic_category(),
                            failure.step == 'd' ? "cannot enter working folder " + dir : "cannot start " + program);
  }
  return pid;
}

void TakeStatus(int status, ProgramResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  Pipe out_pipe = MakePipe();
  Pipe err_pipe = MakePipe();
  std::optional<Pipe> input_pipe;
  if (run.input) input_pipe = MakePipe();
  const Clock::time_point start = Clock::now();
  const pid_t pid =
      Spawn(run, out_pipe.write.Get(), err_pipe.write.Get(), input_pipe ? input_pipe->read.Get() : -1);
  out_pipe.write.Reset();
  err_pipe.write.Reset();
  // Written while the outputs are read, so that neither side waits for the
  // other; a child that ends without reading it all breaks the pipe, which
  // is no failure here.
  std::thread writer;
  if (input_pipe) {
    input_pipe->read.Reset();
    ::signal(SIGPIPE, SIG_IGN);
    writer = std::thread([&input_pipe, &run] {
      const std::string& bytes = *run.input;
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::write(input_pipe->write.Get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
      input_pipe->write.Reset();
    });
  }
  for (Fd* fd : {&out_pipe.read, &err_pipe.read}) ::fcntl(fd->Get(), F_SETFL, O_NONBLOCK);

  ProgramResult result;
  const Clock::time_point deadline = start + run.timeout;
  int status = 0;
  result.outputs_closed = CollectOutput(out_pipe.read, err_pipe.read, result.out, result.err, deadline);
  const bool ended = result.outputs_closed && WaitForExit(pid, status, deadline);
  if (!ended) {
    result.timed_out = true;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // What it wrote before it was killed; the group is gone, so the pipes close.
    result.outputs_closed =
        CollectOutput(out_pipe.read, err_pipe.read, result.out, result.err, Clock::now() + std::chrono::seconds(2));
  }
  if (writer.joinable()) writer.join();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  TakeStatus(status, result);
  return result;
}

BackgroundProgram::BackgroundProgram(const ProgramRun& run, const std::filesystem::path& output_file) {
  Fd output(::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (output.Get() < 0) throw std::system_error(errno, std::generic_category(), "open " + output_file.string());
  pid_ = Spawn(run, output.Get(), output.Get());
}

BackgroundProgram::~BackgroundProgram() { Stop(); }

bool BackgroundProgram::Running() {
  if (pid_ < 0) return false;
  int status;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;  // ended (and reaped), or no longer ours
  return false;
}

void BackgroundProgram::Stop() {
  if (!Running()) return;
  // A polite end first, so that it can finish writing; then a sure one.
  ::kill(-pid_, SIGTERM);
  int status;
  if (!WaitForExit(pid_, status, Clock::now() + std::chrono::seconds(3))) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

ProgramResult RunTessiva(std::vector<std::string> args) {
  ProgramRun run;
  run.args = std::move(args);
  return RunProgram(run);
}

}  // namespace tessiva::test
