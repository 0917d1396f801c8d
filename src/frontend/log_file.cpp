#include "frontend/log_file.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "frontend/console.h"
#include "platform/exception.h"
#include "platform/ticks.h"

namespace tessiva::frontend {

namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

std::string LogTimeStamp(const platform::TimeStamp& stamp) {
  const platform::LocalDateTime& t = stamp.local;
  const int offset = std::abs(stamp.utc_offset_minutes);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, stamp.millisecond, stamp.utc_offset_minutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

std::string LogStartText(const LogStart& start) {
  return "Start: Tessiva " + start.version + ", Prozess " + std::to_string(start.process_id) + ", Server " +
         OrDash(start.server) + ", Absender " + OrDash(start.sender) + ", " + std::to_string(start.recipients) +
         " Empfänger";
}

std::string LogEndText(const LogEnd& end) {
  const long long ms = end.duration.count() < 0 ? 0 : static_cast<long long>(end.duration.count());
  char duration[32];
  std::snprintf(duration, sizeof duration, "%lld,%03lld s", ms / 1000, ms % 1000);
  return std::string("Ende: ") + (end.sent ? "gesendet" : "nicht gesendet") + ", Status " +
         std::to_string(end.exit_status) + ", Message-ID " + OrDash(end.message_id) + ", Server-ID " +
         OrDash(end.server_id) + ", " + (end.size ? std::to_string(*end.size) + " Bytes" : std::string("- Bytes")) +
         ", Dauer " + duration;
}

std::string LogOpenProblem(const std::string& path, const std::string& reason) {
  return "Protokolldatei " + path + " kann nicht geöffnet werden: " + reason;
}

LogFile::LogFile(const std::string& path, Clock clock) : file_(path), clock_(std::move(clock)) {}

LogFile::~LogFile() {
  if (follows_console_) SetConsoleLineHook({});
}

void LogFile::Line(std::string_view text) {
  if (!failure_.empty()) return;
  // The framing's texts come from the settings: escaped as the console's are.
  std::string line = LogTimeStamp(clock_());
  line += ' ';
  line += EscapeControlBytes(text);
  line += platform::kFileLineEnd;
  try {
    file_.Append(line);
  } catch (const platform::InOutError& e) {
    failure_ = e.what();
  }
}

void LogFile::FollowConsole() {
  follows_console_ = true;
  SetConsoleLineHook([this](std::string_view line) { Line(line); });
}

RunFrame::~RunFrame() {
  // A run that ended by an exception sent nothing for certain: what was
  // kept is shown, as far as standard output takes it.
  if (!begun_) return;
  try {
    ShowKeptDialogue();
  } catch (const platform::InOutError&) {
    DropKeptDialogue();
  }
}

std::optional<std::string> RunFrame::Begin(bool quiet, const std::string& log_path, const LogStart& start,
                                           LogFile::Clock clock) {
  started_ = platform::GetTickCount();
  if (!log_path.empty()) {
    try {
      log_ = std::make_unique<LogFile>(log_path, std::move(clock));
    } catch (const platform::InOutError& e) {
      return LogOpenProblem(log_path, e.what());
    }
    log_->Start(start);
    log_->FollowConsole();
  }
  if (quiet) {
    BeginQuietMode();
  } else {
    ShowKeptDialogue();  // what was kept until the settings were known
  }
  begun_ = true;
  return std::nullopt;
}

void RunFrame::End(LogEnd end) {
  if (!begun_) return;
  begun_ = false;
  // Unsigned: a tick count that wrapped meanwhile still gives the span.
  end.duration = std::chrono::milliseconds(static_cast<std::uint32_t>(platform::GetTickCount() - started_));
  if (log_) {
    log_->End(end);
    log_.reset();  // closed: the console's lines go to no log any more
  }
  if (end.sent) {
    DropKeptDialogue();
  } else {
    ShowKeptDialogue();
  }
}

}  // namespace tessiva::frontend
