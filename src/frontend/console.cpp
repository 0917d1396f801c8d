#include "frontend/console.h"

#include <utility>
#include <vector>

#include "platform/console.h"
#include "smtp/reply_reader.h"

namespace tessiva::frontend {

namespace {

// The console's state; lines come from the program's one thread.
struct ConsoleState {
  std::function<void(std::string_view)> hook;
  bool quiet = false;
  KeptDialogue dialogue;
  std::vector<std::string> errors;  // the error lines of a quiet run, as written
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

// The line as the console takes it, the hook having seen it first.
std::string ConsoleLine(std::string_view text) {
  const std::string shown = EscapeControlBytes(text);
  if (State().hook) State().hook(shown);
  // One write for the line and its end, so that a line is never torn.
  std::string line = platform::ToConsoleCharset(shown);
  line += "\r\n";
  return line;
}

}  // namespace

void WriteConsoleLine(std::string_view text) {
  std::string line = ConsoleLine(text);
  if (State().quiet) {
    State().dialogue.Add(std::move(line));
    return;
  }
  platform::WriteStdout(line);
}

void WriteErrorLine(std::string_view text) {
  std::string line = ConsoleLine(std::string("> Fehler: ").append(text));
  // Asked before standard output is written, which a failure may end.
  const bool once = platform::StdoutAndStderrAreTheSame();
  if (!once) platform::WriteStderr(line);
  if (State().quiet) {
    State().errors.push_back(std::move(line));
    return;
  }
  platform::WriteStdout(line);
}

std::string EscapeControlBytes(std::string_view text) {
  // The same escaping as the client's own texts of a server's reply.
  return smtp::ShownReplyText(text);
}

void SetConsoleLineHook(std::function<void(std::string_view)> hook) { State().hook = std::move(hook); }

void BeginQuietMode() { State().quiet = true; }

bool InQuietMode() { return State().quiet; }

void ShowKeptDialogue() {
  ConsoleState& state = State();
  if (!state.quiet) return;
  std::string text = state.dialogue.Text();
  for (const std::string& line : state.errors) text += line;
  DropKeptDialogue();
  platform::WriteStdout(text);
}

void DropKeptDialogue() {
  ConsoleState& state = State();
  state.quiet = false;
  state.dialogue.Clear();
  state.errors.clear();
}

void KeptDialogue::Add(std::string line) {
  if (line.size() > limit_) {
    line.erase(0, line.size() - limit_);
    cut_ = true;
  }
  size_ += line.size();
  lines_.push_back(std::move(line));
  while (size_ > limit_) {
    size_ -= lines_.front().size();
    lines_.pop_front();
    cut_ = true;
  }
}

std::string KeptDialogue::Text() const {
  std::string text;
  text.reserve(size_);
  for (const std::string& line : lines_) text += line;
  return text;
}

void KeptDialogue::Clear() {
  lines_.clear();
  size_ = 0;
  cut_ = false;
}

}  // namespace tessiva::frontend
