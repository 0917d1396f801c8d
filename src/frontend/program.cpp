#include "frontend/program.h"

#include <cstdio>
#include <exception>
#include <string>

#include "frontend/console.h"
#include "frontend/exit_codes.h"
#include "frontend/help_screens.h"
#include "frontend/options.h"
#include "frontend/send_mail.h"
#include "frontend/settings.h"
#include "platform/exception.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace tessiva::frontend {

namespace {

// The switch that decides the run, in the table's order: /? wins over
// /RAS, /RAS over /SECURITY, /SECURITY over /EXAMPLES. nullptr: none.
const OptionRow* DecidingSwitch() {
  for (const OptionRow& row : OptionTable()) {
    if (row.kind == OptionKind::kSwitch && HasSwitch(row.option)) return &row;
  }
  return nullptr;
}

// What a quiet run kept and never came to show or drop (an early end, an
// exception) is shown as the program ends: it did not send.
struct ShowWhatIsKept {
  ~ShowWhatIsKept() {
    try {
      ShowKeptDialogue();
    } catch (const platform::InOutError&) {
    }
  }
};

}  // namespace

int RunProgram() {
  const bool screen = CommandLine::Current().Count() == 0 || DecidingSwitch() != nullptr;
  // A send may be asked by its settings, read only later, to be quiet:
  // until they are known its lines, the banner first, are kept.
  const ShowWhatIsKept show_what_is_kept;
  if (!screen) BeginQuietMode();
  WriteConsoleLine("");
  WriteConsoleLine(Banner());
  WriteConsoleLine("");

  if (CommandLine::Current().Count() == 0) {
    WriteScreen(GeneralHelpScreen());
    return kExitOk;
  }
  if (const OptionRow* row = DecidingSwitch()) {
    if (row->shows != nullptr) WriteScreen(row->shows());
    return kExitOk;
  }
  TSendMail job;
  return job.Run();
}

namespace {

// The report of an error that nothing caught goes to standard error: standard
// output may be the very thing that failed.
void ReportUncaught(const char* kind, const char* message) {
  std::fprintf(stderr, "Fehler (%s): %s\n", kind, message);
  std::fflush(stderr);
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  try {
    CommandLine::SetCurrent(CommandLine(platform::ExecutablePath(), platform::CommandLineArguments(argc, argv)));
    // An interrupt ends a send through the client's own time-out path, so
    // the connection is dropped; the send job tells it as an interrupt.
    platform::MessageQueue::Current().QuitOnSignals();
    return RunProgram();
  } catch (const platform::Exception& e) {
    ReportUncaught(e.ClassName(), e.what());
  } catch (const std::exception& e) {
    ReportUncaught("Exception", e.what());
  } catch (...) {
    ReportUncaught("Exception", "unbekannter Fehler");
  }
  return kExitUncaught;
}

}  // namespace tessiva::frontend
