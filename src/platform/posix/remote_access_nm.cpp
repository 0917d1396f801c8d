// The remote-access service on NetworkManager: a phonebook entry is a
// connection profile, dialling brings it up, hanging up brings it down.
// Everything goes through the client nmcli, run directly with an argument
// vector: an entry name is one argument, never code.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/remote_access.h"

namespace tessiva::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDefaultActivationTimeoutS = 60;
constexpr std::uint32_t kQueryTimeoutS = 15;
constexpr std::uint32_t kDeactivationTimeoutS = 10;
// nmcli keeps to its own --wait; this only ends a client that hangs.
constexpr std::uint32_t kGraceS = 2;
constexpr auto kExitPollInterval = std::chrono::milliseconds(10);

// nmcli's exit statuses.
constexpr int kNmcliSuccess = 0;
constexpr int kNmcliTimeout = 3;
constexpr int kNmcliActivationFailed = 4;
constexpr int kNmcliNotRunning = 8;
constexpr int kNmcliNoSuchProfile = 10;

// As Windows answers for a code it has no text for.
constexpr std::uint32_t kErrorInvalidParameter = 87;

void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// Lets a hang-up end the nmcli run of a dial in progress on another thread.
struct DialControl {
  std::mutex mutex;
  pid_t child = 0;  // running and not yet reaped
  bool cancelled = false;
};

struct RunResult {
  std::uint32_t code = 0;
  std::string output;
};

std::uint32_t CodeForExit(int status) {
  if (!WIFEXITED(status)) return kRasErrorUnexpectedAnswer;
  switch (WEXITSTATUS(status)) {
    case kNmcliSuccess: return 0;
    case kNmcliTimeout: return kRasErrorTimeout;
    case kNmcliActivationFailed: return kRasErrorActivationFailed;
    case kNmcliNotRunning: return kRasErrorServiceNotRunning;
    case kNmcliNoSuchProfile: return kRasErrorEntryNotFound;
    default: return kRasErrorUnexpectedAnswer;
  }
}

// Reads what the child writes until it closes its end or the deadline.
std::string ReadUntil(int fd, Clock::time_point deadline) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  return output;
}

// Runs nmcli with `args` and waits at most `timeout_s` seconds for it; a
// client still running then is killed. With `control`, a hang-up on
// another thread can end the run early (it is then not reported).
RunResult RunNmcli(const std::vector<std::string>& args, bool capture, std::uint32_t timeout_s,
                   DialControl* control) {
  RunResult result;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);

  int pipe_fds[2] = {-1, -1};
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.code = kRasErrorUnexpectedAnswer;
    return result;
  }

  pid_t pid = 0;
  int spawn_error = 0;
  {
    std::unique_lock<std::mutex> lock;
    if (control != nullptr) {
      lock = std::unique_lock(control->mutex);
      if (control->cancelled) spawn_error = ECANCELED;
    }
    if (spawn_error == 0) pid = StartChild("nmcli", args, pipe_fds[1], spawn_error);
    if (control != nullptr) control->child = pid;
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (pid == 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    result.code = spawn_error == ENOENT ? kRasErrorNoClient : kRasErrorUnexpectedAnswer;
    return result;
  }

  if (capture) {
    result.output = ReadUntil(pipe_fds[0], deadline);
    close(pipe_fds[0]);
  }

  // Waited for without reaping, so that the pid cannot be reused while a
  // hang-up may still kill it.
  bool timed_out = false;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    if (info.si_pid != 0) break;
    if (!timed_out && Clock::now() >= deadline) {
      timed_out = true;
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(kExitPollInterval);
  }

  int status = 0;
  {
    std::unique_lock<std::mutex> lock;
    if (control != nullptr) lock = std::unique_lock(control->mutex);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (control != nullptr) control->child = 0;
  }
  result.code = timed_out ? kRasErrorTimeout : CodeForExit(status);
  return result;
}

// The secret's names in nmcli's password file, by the profile's type.
struct CredentialKeys {
  const char* type;
  const char* user_name;
  const char* password;
};
constexpr CredentialKeys kCredentialKeys[] = {
    {"gsm", "gsm.username", "gsm.password"},
    {"cdma", "cdma.username", "cdma.password"},
    {"pppoe", "pppoe.username", "pppoe.password"},
    {"vpn", "vpn.user-name", "vpn.secrets.password"},
};
constexpr CredentialKeys kDefaultCredentialKeys = {"", "802-1x.identity", "802-1x.password"};

const CredentialKeys& KeysForType(const std::string& type) {
  for (const CredentialKeys& keys : kCredentialKeys) {
    if (type == keys.type) return keys;
  }
  return kDefaultCredentialKeys;
}

// A file only we can read (mode 0600), removed when it goes out of scope:
// how credentials reach nmcli without appearing in its arguments.
class PrivateFile {
 public:
  PrivateFile() = default;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

  bool Create(const std::string& content) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    std::string path = std::string(dir) + "/tessiva-dial-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    path_ = path;
    bool written = fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
      const ssize_t put = write(fd, content.data() + done, content.size() - done);
      if (put < 0 && errno == EINTR) continue;
      written = put > 0;
      if (written) done += static_cast<std::size_t>(put);
    }
    return close(fd) == 0 && written;
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct Credentials {
  std::string user_name;
  std::string password;

  bool Empty() const { return user_name.empty() && password.empty(); }
  // The password file has one "key:value" line a secret.
  bool FitTheFile() const {
    return user_name.find_first_of("\r\n") == std::string::npos && password.find_first_of("\r\n") == std::string::npos;
  }
  ~Credentials() {
    Wipe(user_name);
    Wipe(password);
  }
};

class NetworkManagerRemoteAccess final : public RemoteAccessService {
 public:
  explicit NetworkManagerRemoteAccess(std::uint32_t activation_timeout_s)
      : activation_timeout_s_(activation_timeout_s) {}

  // Dials still in progress are cut short; connections stay up.
  ~NetworkManagerRemoteAccess() override {
    std::map<HRASCONN, std::unique_ptr<Connection>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& [handle, connection] : connections) Stop(*connection);
  }

  std::uint32_t GetEntryDialParams(RASDIALPARAMSA& params) override {
    std::string type;
    // The profile's stored credentials stay with NetworkManager: nothing
    // more of the entry is copied into the record.
    return QueryType(FieldText(params.szEntryName, sizeof params.szEntryName), type, nullptr);
  }

  std::uint32_t Dial(const RASDIALPARAMSA& params, RasDialFunc notifier, HRASCONN& handle) override {
    handle = kNoConnection;
    const std::string entry = FieldText(params.szEntryName, sizeof params.szEntryName);
    auto credentials = std::make_shared<Credentials>();
    credentials->user_name = FieldText(params.szUserName, sizeof params.szUserName);
    credentials->password = FieldText(params.szPassword, sizeof params.szPassword);
    if (!credentials->FitTheFile()) return kRasErrorBadCredentials;

    if (notifier == nullptr) {
      const std::uint32_t code = Activate(entry, *credentials, nullptr);
      // Timed out: NetworkManager may still be activating; the handle
      // lets the hang-up bring it down.
      if (code == 0 || code == kRasErrorTimeout) handle = Register(entry);
      return code;
    }

    handle = Register(entry);
    Connection& connection = Find(handle);
    connection.worker = std::thread([this, &connection, entry, credentials, notifier] {
      Notify(connection, notifier, kRasStateOpenPort, 0);
      Notify(connection, notifier, kRasStateConnectDevice, 0);
      const std::uint32_t code = Activate(entry, *credentials, &connection.control);
      Notify(connection, notifier, code == 0 ? kRasStateConnected : kRasStateConnectDevice, code);
    });
    return 0;
  }

  std::uint32_t HangUp(HRASCONN handle) override {
    std::unique_ptr<Connection> connection;
    {
      std::lock_guard lock(mutex_);
      auto found = connections_.find(handle);
      if (found == connections_.end()) return kRasErrorInvalidHandle;
      connection = std::move(found->second);
      connections_.erase(found);
    }
    Stop(*connection);
    return RunNmcli({"--wait", std::to_string(kDeactivationTimeoutS), "connection", "down", "id", connection->entry},
                    false, kDeactivationTimeoutS + kGraceS, nullptr)
        .code;
  }

  std::uint32_t ErrorString(std::uint32_t code, char* buffer, std::uint32_t size) override {
    if (size == 0) return kErrorInvalidParameter;
    buffer[0] = '\0';
    const char* text = RemoteAccessErrorText(code);
    if (text == nullptr) return kErrorInvalidParameter;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 0;
  }

 private:
  struct Connection {
    std::string entry;
    DialControl control;
    std::thread worker;  // an asynchronous dial's
  };

  std::uint32_t QueryType(const std::string& entry, std::string& type, DialControl* control) {
    RunResult result =
        RunNmcli({"-g", "connection.type", "connection", "show", "id", entry}, true, kQueryTimeoutS, control);
    if (result.code != 0) return result.code;
    type = result.output.substr(0, result.output.find('\n'));
    return 0;
  }

  std::uint32_t Activate(const std::string& entry, const Credentials& credentials, DialControl* control) {
    std::vector<std::string> args = {"--wait", std::to_string(activation_timeout_s_), "connection", "up", "id", entry};
    PrivateFile secrets;
    if (!credentials.Empty()) {
      std::string type;
      if (const std::uint32_t code = QueryType(entry, type, control); code != 0) return code;
      const CredentialKeys& keys = KeysForType(type);
      std::string content;
      if (!credentials.user_name.empty()) content += std::string(keys.user_name) + ":" + credentials.user_name + "\n";
      if (!credentials.password.empty()) content += std::string(keys.password) + ":" + credentials.password + "\n";
      const bool created = secrets.Create(content);
      Wipe(content);
      if (!created) return kRasErrorCredentialsNotHandedOver;
      args.push_back("passwd-file");
      args.push_back(secrets.Path());
    }
    return RunNmcli(args, false, activation_timeout_s_ + kGraceS, control).code;
  }

  // No notification follows a hang-up: the flag is tested under the lock
  // that the hang-up takes to set it.
  static void Notify(Connection& connection, RasDialFunc notifier, std::int32_t state, std::uint32_t error) {
    std::lock_guard lock(connection.control.mutex);
    if (connection.control.cancelled) return;
    notifier(kRasDialEventMessage, state, error);
  }

  static void Stop(Connection& connection) {
    {
      std::lock_guard lock(connection.control.mutex);
      connection.control.cancelled = true;
      if (connection.control.child != 0) kill(connection.control.child, SIGKILL);
    }
    if (connection.worker.joinable()) connection.worker.join();
  }

  HRASCONN Register(const std::string& entry) {
    std::lock_guard lock(mutex_);
    const HRASCONN handle = next_handle_++;
    auto connection = std::make_unique<Connection>();
    connection->entry = entry;
    connections_.emplace(handle, std::move(connection));
    return handle;
  }

  Connection& Find(HRASCONN handle) {
    std::lock_guard lock(mutex_);
    return *connections_.at(handle);
  }

  const std::uint32_t activation_timeout_s_;
  std::mutex mutex_;
  std::map<HRASCONN, std::unique_ptr<Connection>> connections_;
  HRASCONN next_handle_ = 1;
};

}  // namespace

std::unique_ptr<RemoteAccessService> NewNetworkManagerRemoteAccess(std::uint32_t activation_timeout_s) {
  return std::make_unique<NetworkManagerRemoteAccess>(activation_timeout_s);
}

RemoteAccessService& PlatformRemoteAccess() {
  static const std::unique_ptr<RemoteAccessService> service =
      NewNetworkManagerRemoteAccess(kDefaultActivationTimeoutS);
  return *service;
}

}  // namespace tessiva::platform
