// The log of unattended runs: every console line of the run appended to a
// file with its local time, framed by a line that tells the run and one
// that tells how it ended. Several runs may append to one log at once:
// each line goes in one write, so no line is torn by another run's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/append_file.h"
#include "platform/time_stamp.h"

namespace tessiva::frontend {

// ISO 8601 with milliseconds and the offset in force:
// "2027-01-05T06:12:03.456+01:00" ("+00:00" for UTC).
std::string LogTimeStamp(const platform::TimeStamp& stamp);

// What the first line tells of the run.
struct LogStart {
  std::string version;
  std::uint64_t process_id = 0;
  std::string server;   // as given: host, or host:port
  std::string sender;
  std::size_t recipients = 0;
};

// What the last line tells of its end.
struct LogEnd {
  bool sent = false;
  int exit_status = 0;
  std::string message_id;  // empty: none was made
  std::string server_id;   // the server's queue id; empty: none told
  std::optional<std::uint64_t> size;  // the message's bytes as sent
  std::chrono::milliseconds duration{0};
};

// "Start: Tessiva 3.2.0, Prozess 4711, Server mail.example.org:587,
// Absender ich@example.org, 2 Empfänger"
std::string LogStartText(const LogStart& start);
// "Ende: gesendet, Status 0, Message-ID <a@b>, Server-ID 4Xy, 12345 Bytes,
// Dauer 1,234 s"; what is not known shows as "-".
std::string LogEndText(const LogEnd& end);

// The error line's text when the log cannot be opened.
std::string LogOpenProblem(const std::string& path, const std::string& reason);

class LogFile {
 public:
  using Clock = std::function<platform::TimeStamp()>;

  // Opens the file for appending (created 0600 on Linux). Raises
  // platform::InOutError when it cannot be opened.
  explicit LogFile(const std::string& path, Clock clock = platform::TimeStampNow);
  // Ends the console's hook if this log holds it.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The time stamp, a space, the text and the line end in one write. The
  // run goes on when a write fails: the log stops, the reason kept.
  void Line(std::string_view text);
  void Start(const LogStart& start) { Line(LogStartText(start)); }
  void End(const LogEnd& end) { Line(LogEndText(end)); }

  // From now on every console line reaches the log too, as the console
  // shows it (masked where the console masks).
  void FollowConsole();

  // The reason the log stopped; empty while it is written.
  const std::string& Failure() const { return failure_; }

 private:
  platform::AppendFile file_;
  Clock clock_;
  bool follows_console_ = false;
  std::string failure_;
};

// Quiet mode and the log around one run, as the settings ask for them:
//
//   RunFrame frame;
//   if (auto problem = frame.Begin(quiet, log_path, start)) {
//     Fail(kExitCantCreate, *problem);  // before anything is sent
//     return;
//   }
//   ... the run ...
//   frame.End(end);
class RunFrame {
 public:
  RunFrame() = default;
  ~RunFrame();
  RunFrame(const RunFrame&) = delete;
  RunFrame& operator=(const RunFrame&) = delete;

  // Opens the log (none for an empty path), writes its first line and has
  // it follow the console, then begins quiet mode when asked, or else
  // shows what quiet mode kept so far and ends it. Returns the error
  // line's text when the log cannot be opened: nothing has begun then.
  std::optional<std::string> Begin(bool quiet, const std::string& log_path, const LogStart& start,
                                   LogFile::Clock clock = platform::TimeStampNow);
  // The log's last line, the duration counted from Begin; then quiet mode
  // ends: what was kept is dropped when the message was sent, and shown
  // with the error lines after it when not. Raises platform::InOutError
  // when standard output fails.
  void End(LogEnd end);
  LogFile* Log() { return log_.get(); }

 private:
  std::unique_ptr<LogFile> log_;
  std::uint32_t started_ = 0;
  bool begun_ = false;
};

}  // namespace tessiva::frontend
