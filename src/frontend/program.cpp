#include "frontend/program.h"

#include <cstdio>
#include <exception>
#include <string>

#include "frontend/console.h"
#include "frontend/exit_codes.h"
#include "frontend/help_screens.h"
#include "frontend/options.h"
#include "platform/exception.h"
#include "platform/process.h"

namespace tessiva::frontend {

int RunProgram() {
  WriteConsoleLine("");
  WriteConsoleLine(Banner());
  WriteConsoleLine("");

  // The tests run in this order: /? wins over /RAS, /RAS over /EXAMPLES.
  if (CommandLine::Current().Count() == 0 || HasSwitch("/?")) {
    WriteScreen(GeneralHelpScreen());
    return kExitOk;
  }
  if (HasSwitch("/RAS")) {
    WriteScreen(DialUpHelpScreen());
    return kExitOk;
  }
  if (HasSwitch("/EXAMPLES")) {
    WriteScreen(ExamplesScreen());
    return kExitOk;
  }
  // The send job follows here.
  return kExitOk;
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
