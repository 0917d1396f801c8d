#include "frontend/program.h"

#include <cstdio>
#include <exception>
#include <string>

#include "frontend/console.h"
#include "frontend/exit_codes.h"
#include "frontend/help_screens.h"
#include "frontend/options.h"
#include "frontend/send_mail.h"
#include "platform/exception.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace tessiva::frontend {

int RunProgram() {
  WriteConsoleLine("");
  WriteConsoleLine(Banner());
  WriteConsoleLine("");

  // The tests run in this order: /? wins over /RAS, /RAS over /SECURITY,
  // /SECURITY over /EXAMPLES.
  // --help and -h are the general screen's names where options begin so.
  if (CommandLine::Current().Count() == 0 || HasSwitch("/?") || HasSwitch("--help") || HasSwitch("-h")) {
    WriteScreen(GeneralHelpScreen());
    return kExitOk;
  }
  if (HasSwitch("--version")) return kExitOk;  // the banner alone
  if (HasSwitch("/RAS")) {
    WriteScreen(DialUpHelpScreen());
    return kExitOk;
  }
  if (HasSwitch("/SECURITY")) {
    WriteScreen(SecurityHelpScreen());
    return kExitOk;
  }
  if (HasSwitch("/EXAMPLES")) {
    WriteScreen(ExamplesScreen());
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
