// Under Windows the test programs start no child processes: the programs
// they would start (the Linux interpreter, the program under test) run on
// the Linux side, which tests tessiva.exe under Wine from there.
#include "support/run_program.h"

#include <cerrno>
#include <system_error>

namespace tessiva::test {

namespace {

[[noreturn]] void NotHere(const std::filesystem::path& program) {
  throw std::system_error(ENOSYS, std::generic_category(),
                          "child processes are not started in the Windows test programs: " + program.string());
}

}  // namespace

std::string ProgramResult::Summary() const { return "not run: no child processes under Windows"; }

ProgramResult RunProgram(const ProgramRun& run) { NotHere(run.program); }

ProgramResult RunTessiva(std::vector<std::string> args) {
  ProgramRun run;
  run.args = std::move(args);
  return RunProgram(run);
}

BackgroundProgram::BackgroundProgram(const ProgramRun& run, const std::filesystem::path&) { NotHere(run.program); }
BackgroundProgram::~BackgroundProgram() = default;
bool BackgroundProgram::Running() { return false; }
void BackgroundProgram::Stop() {}

}  // namespace tessiva::test
