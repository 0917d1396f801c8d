// The NetworkManager service against a stand-in nmcli, placed first on
// PATH, that records its arguments and answers as the environment says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/ext_dial_up.h"
#include "platform/remote_access.h"
#include "support/watchdog.h"

namespace tessiva::platform {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kStandIn = R"(#!/bin/sh
for arg in "$@"; do printf '%s\037' "$arg"; done >> "$NMCLI_LOG"
printf '\036' >> "$NMCLI_LOG"
command=""
previous=""
for arg in "$@"; do
  case "$arg" in
    show|up|down) [ -z "$command" ] && command="$arg" ;;
  esac
  if [ "$previous" = passwd-file ]; then
    stat -c '%a' "$arg" >> "$NMCLI_LOG.secrets"
    cat "$arg" >> "$NMCLI_LOG.secrets"
    printf '%s' "$arg" > "$NMCLI_LOG.secrets-path"
  fi
  previous="$arg"
done
case "$command" in
  show) [ -n "$NMCLI_TYPE" ] && echo "$NMCLI_TYPE"; exit "${NMCLI_SHOW_EXIT:-0}" ;;
  up)
    [ -n "$NMCLI_UP_STARTED" ] && echo $$ > "$NMCLI_UP_STARTED"
    [ -n "$NMCLI_UP_SLEEP" ] && exec sleep "$NMCLI_UP_SLEEP"
    exit "${NMCLI_UP_EXIT:-0}" ;;
  down) exit "${NMCLI_DOWN_EXIT:-0}" ;;
esac
exit 2
)";

constexpr const char* kAnswers[] = {"NMCLI_TYPE",     "NMCLI_SHOW_EXIT", "NMCLI_UP_EXIT",
                                    "NMCLI_UP_SLEEP", "NMCLI_UP_STARTED", "NMCLI_DOWN_EXIT"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RASDIALPARAMSA Params(const std::string& entry, const std::string& user_name = "",
                      const std::string& password = "") {
  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  std::strncpy(params.szEntryName, entry.c_str(), kRasMaxEntryName);
  std::strncpy(params.szUserName, user_name.c_str(), kRasMaxUserName);
  std::strncpy(params.szPassword, password.c_str(), kRasMaxPassword);
  return params;
}

// What the service's thread reports during an asynchronous dial.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::int32_t, std::uint32_t>> seen;
} reports;

void Record(std::uint32_t message, std::int32_t state, std::uint32_t error) {
  EXPECT_EQ(message, kRasDialEventMessage);
  std::lock_guard lock(reports.mutex);
  reports.seen.emplace_back(state, error);
  reports.changed.notify_all();
}

bool WaitReports(std::size_t count) {
  std::unique_lock lock(reports.mutex);
  return reports.changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.seen.size() >= count; });
}

class NetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessiva-nmcli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/bin");
    const std::string script = dir_ + "/bin/nmcli";
    std::ofstream(script) << kStandIn;
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    log_ = dir_ + "/calls";

    old_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
    setenv("NMCLI_LOG", log_.c_str(), 1);
    for (const char* name : kAnswers) unsetenv(name);
    std::lock_guard lock(reports.mutex);
    reports.seen.clear();
  }

  void TearDown() override {
    service_.reset();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("NMCLI_LOG");
    for (const char* name : kAnswers) unsetenv(name);
    std::filesystem::remove_all(dir_);
  }

  RemoteAccessService& Service(std::uint32_t timeout_s = 2) {
    if (!service_) service_ = NewNetworkManagerRemoteAccess(timeout_s);
    return *service_;
  }

  static void Answer(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // One list of arguments per run of the stand-in.
  std::vector<Strings> Calls() const {
    std::vector<Strings> calls;
    std::string field;
    Strings call;
    for (char c : ReadFile(log_)) {
      if (c == '\037') {
        call.push_back(field);
        field.clear();
      } else if (c == '\036') {
        calls.push_back(call);
        call.clear();
      } else {
        field += c;
      }
    }
    return calls;
  }

  std::string Text(std::uint32_t code) {
    char buffer[100];
    EXPECT_EQ(Service().ErrorString(code, buffer, sizeof buffer), 0u) << code;
    return buffer;
  }

  std::string dir_;
  std::string log_;
  std::string old_path_;
  std::unique_ptr<RemoteAccessService> service_;
};

const Strings kShow = {"-g", "connection.type", "connection", "show", "id", "isp"};
const Strings kUp = {"--wait", "2", "connection", "up", "id", "isp"};
const Strings kDown = {"--wait", "10", "connection", "down", "id", "isp"};

TEST_F(NetworkManagerTest, ReadingAnEntryChecksTheProfile) {
  struct Row {
    const char* show_exit;
    std::uint32_t code;
  };
  for (const Row& row : {Row{"0", 0}, Row{"10", kRasErrorEntryNotFound}, Row{"8", kRasErrorServiceNotRunning},
                         Row{"1", kRasErrorUnexpectedAnswer}}) {
    SCOPED_TRACE(row.show_exit);
    std::filesystem::remove(log_);
    Answer("NMCLI_SHOW_EXIT", row.show_exit);
    RASDIALPARAMSA params = Params("isp");
    EXPECT_EQ(Service().GetEntryDialParams(params), row.code);
    EXPECT_EQ(Calls(), std::vector<Strings>{kShow});
    if (row.code != 0) {
      EXPECT_FALSE(Text(row.code).empty());
    }
  }
}

TEST_F(NetworkManagerTest, MissingClientHasItsOwnCode) {
  setenv("PATH", (dir_ + "/nowhere").c_str(), 1);
  RASDIALPARAMSA params = Params("isp");
  HRASCONN handle = kNoConnection;
  EXPECT_EQ(Service().GetEntryDialParams(params), kRasErrorNoClient);
  EXPECT_EQ(Service().Dial(params, nullptr, handle), kRasErrorNoClient);
  EXPECT_EQ(handle, kNoConnection);
  EXPECT_EQ(Text(kRasErrorNoClient), "The phone book cannot be opened: the NetworkManager client nmcli was not found.");
}

TEST_F(NetworkManagerTest, DialBringsTheProfileUpAndHangUpBringsItDown) {
  struct Row {
    const char* up_exit;
    std::uint32_t code;
    bool handle;  // a time-out may leave NetworkManager activating
  };
  for (const Row& row : {Row{"0", 0, true}, Row{"4", kRasErrorActivationFailed, false},
                         Row{"3", kRasErrorTimeout, true}, Row{"8", kRasErrorServiceNotRunning, false},
                         Row{"10", kRasErrorEntryNotFound, false}}) {
    SCOPED_TRACE(row.up_exit);
    std::filesystem::remove(log_);
    Answer("NMCLI_UP_EXIT", row.up_exit);
    HRASCONN handle = kNoConnection;
    EXPECT_EQ(Service().Dial(Params("isp"), nullptr, handle), row.code);
    EXPECT_EQ(handle != kNoConnection, row.handle);
    if (row.code != 0) {
      EXPECT_FALSE(Text(row.code).empty());
    }
    if (handle != kNoConnection) {
      EXPECT_EQ(Service().HangUp(handle), 0u);
    }
    const std::vector<Strings> expected = row.handle ? std::vector<Strings>{kUp, kDown} : std::vector<Strings>{kUp};
    EXPECT_EQ(Calls(), expected);
  }
  EXPECT_EQ(Service().HangUp(12345), kRasErrorInvalidHandle);
}

TEST_F(NetworkManagerTest, EntryNameIsOneArgumentNeverCode) {
  const std::string marker = dir_ + "/executed";
  const std::string name = "My ISP; touch " + marker + " && echo $(touch " + marker + ") `touch " + marker +
                           "` 'q' \"dq\" | cat > x * \\ $HOME";
  RASDIALPARAMSA params = Params(name);
  HRASCONN handle = kNoConnection;
  ASSERT_EQ(Service().GetEntryDialParams(params), 0u);
  ASSERT_EQ(Service().Dial(params, nullptr, handle), 0u);
  ASSERT_EQ(Service().HangUp(handle), 0u);

  const std::vector<Strings> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const Strings& call : calls) {
    EXPECT_EQ(call.back(), name);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(NetworkManagerTest, GivenCredentialsTravelInAPrivateFileOnly) {
  const std::string password = "pa ss;word $(x)";
  Answer("NMCLI_TYPE", "gsm");
  Service();
  RemoteAccessService* previous = SetRemoteAccess(service_.get());
  frontend::TExtDialUp dialer;
  dialer.DialMode = dialup::TDialMode::dmSync;
  dialer.Entry = "isp";
  dialer.RasUserName = "alice";
  dialer.RasPassword = password;
  const std::int32_t result = dialer.Dial();
  SetRemoteAccess(previous);
  ASSERT_EQ(result, 0);

  const std::vector<Strings> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);  // the entry read, its type for the secrets' names, the dial
  const std::string secrets_path = ReadFile(log_ + ".secrets-path");
  Strings up = kUp;
  up.push_back("passwd-file");
  up.push_back(secrets_path);
  EXPECT_EQ(calls[2], up);
  for (const Strings& call : calls) {
    for (const std::string& arg : call) {
      EXPECT_EQ(arg.find("alice"), std::string::npos) << arg;
      EXPECT_EQ(arg.find("word"), std::string::npos) << arg;
    }
  }
  EXPECT_EQ(ReadFile(log_ + ".secrets"), "600\ngsm.username:alice\ngsm.password:" + password + "\n");
  EXPECT_FALSE(std::filesystem::exists(secrets_path));
}

TEST_F(NetworkManagerTest, CredentialsThatWouldAddLinesToTheFileAreRefused) {
  HRASCONN handle = kNoConnection;
  EXPECT_EQ(Service().Dial(Params("isp", "alice", "pw\nvpn.secrets.other:x"), nullptr, handle),
            kRasErrorBadCredentials);
  EXPECT_EQ(Calls(), std::vector<Strings>{});
}

TEST_F(NetworkManagerTest, AsynchronousDialReportsProgressFromItsThread) {
  struct Row {
    const char* up_exit;
    std::pair<std::int32_t, std::uint32_t> last;
  };
  for (const Row& row : {Row{"0", {kRasStateConnected, 0}}, Row{"4", {kRasStateConnectDevice, kRasErrorActivationFailed}}}) {
    SCOPED_TRACE(row.up_exit);
    Answer("NMCLI_UP_EXIT", row.up_exit);
    {
      std::lock_guard lock(reports.mutex);
      reports.seen.clear();
    }
    HRASCONN handle = kNoConnection;
    ASSERT_EQ(Service().Dial(Params("isp"), &Record, handle), 0u);
    EXPECT_NE(handle, kNoConnection);
    ASSERT_TRUE(WaitReports(3));
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.seen, (std::vector<std::pair<std::int32_t, std::uint32_t>>{
                                {kRasStateOpenPort, 0}, {kRasStateConnectDevice, 0}, row.last}));
  }
}

TEST_F(NetworkManagerTest, HangUpEndsADialInProgressWithoutFurtherReports) {
  // A client that would run for an hour, under a time-out of a minute:
  // only the hang-up can end it while the test runs.
  Answer("NMCLI_UP_SLEEP", "3600");
  const std::string started = dir_ + "/started";
  ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
  Answer("NMCLI_UP_STARTED", started);
  const int started_fd = open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(started_fd, 0);
  HRASCONN handle = kNoConnection;
  ASSERT_EQ(Service(60).Dial(Params("isp"), &Record, handle), 0u);
  ASSERT_TRUE(WaitReports(2));
  // The client tells its process id once it runs.
  std::string pid_text;
  for (char c = 0; c != '\n';) {
    pollfd entry{started_fd, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 10'000), 1) << "the client did not start";
    ASSERT_EQ(read(started_fd, &c, 1), 1);
    pid_text += c;
  }
  close(started_fd);
  const pid_t client = static_cast<pid_t>(std::stol(pid_text));

  // Should the hang-up leave the client running, the test ends it itself,
  // and fails, rather than waiting the hour.
  test::Watchdog watchdog([&] { kill(client, SIGKILL); });
  EXPECT_EQ(Service().HangUp(handle), 0u);
  EXPECT_FALSE(watchdog.SteppedIn()) << "the hang-up waited for the client";

  Strings up = kUp;
  up[1] = "60";
  EXPECT_EQ(Calls(), (std::vector<Strings>{up, kDown}));
  // The dial's thread has ended within the hang-up: any report would be here.
  std::lock_guard lock(reports.mutex);
  EXPECT_EQ(reports.seen.size(), 2u);
}

TEST_F(NetworkManagerTest, ClientThatHangsIsEndedAfterTheTimeOut) {
  // Left to run, the client would end well, after half a minute: the
  // time-out's code says that it was ended at the deadline instead.
  Answer("NMCLI_UP_SLEEP", "30");
  HRASCONN handle = kNoConnection;
  EXPECT_EQ(Service(1).Dial(Params("isp"), nullptr, handle), kRasErrorTimeout);
  EXPECT_NE(handle, kNoConnection);  // the hang-up brings down what may still be activating
}

}  // namespace
}  // namespace tessiva::platform
