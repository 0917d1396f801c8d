// The program's only way of writing to the console.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace tessiva::frontend {

// Writes one line: the text with its control bytes escaped (below), in the
// console's character set, then CR LF, then a flush. Raises
// platform::InOutError when standard output fails.
void WriteConsoleLine(std::string_view text);

// Writes "> Fehler: " and the text as a console line, and the same line to
// standard error as well, where scripts look for errors, unless standard
// error leads where standard output does (one terminal, "2>&1"), so that
// it shows once. A standard error that cannot be written is let be.
void WriteErrorLine(std::string_view text);

// The text with every byte below 32 other than the tab, and 127, written
// as "\x1b" (two lower-case hex digits): no text, a server's reply least of
// all, can move the cursor, retitle the terminal or hide what went before
// behind a bare CR.
std::string EscapeControlBytes(std::string_view text);

// Every console line, escaped as the console shows it (so masked where the
// console masks) and before the conversion to the console's character set,
// goes to the hook as well, in quiet mode too: a log file takes them from
// here. Empty: none. The hook must not write console lines itself.
void SetConsoleLineHook(std::function<void(std::string_view)> hook);

// Quiet mode, for runs nobody watches: nothing goes to standard output
// while the run goes on; the dialogue is kept in memory (its last
// KeptDialogue::kLimit bytes) and the error lines apart from it, while
// standard error gets the error lines at once as ever. Ended by one of the
// two below.
void BeginQuietMode();
bool InQuietMode();
// The message was not sent: the kept dialogue goes to standard output after
// all, then the error lines, and quiet mode ends. Raises
// platform::InOutError when standard output fails.
void ShowKeptDialogue();
// The message was sent: what was kept is dropped, and quiet mode ends.
void DropKeptDialogue();

// The last lines written, whole, as long as they come to `limit` bytes at
// most; older ones give way to newer ones. A single line longer than the
// limit keeps its end.
class KeptDialogue {
 public:
  static constexpr std::size_t kLimit = 256 * 1024;

  explicit KeptDialogue(std::size_t limit = kLimit) : limit_(limit) {}

  void Add(std::string line);
  // The kept lines, oldest first, joined as they were added.
  std::string Text() const;
  std::size_t Size() const { return size_; }
  // Whether older lines have given way.
  bool Cut() const { return cut_; }
  void Clear();

 private:
  std::size_t limit_;
  std::deque<std::string> lines_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

}  // namespace tessiva::frontend
