/*
 * Makes a temporary folder and runs a support script in the background with the Debian Python.
 * Here local_ and host_ spell the same folder, so a file written through Local() is found by a
 * script that is given its Host() path.
 */
#include "support/host_python.h"

#include "support/parsed_message.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {

HostFolder::HostFolder() {
  local_ = MakeUniqueFolder(std::filesystem::temp_directory_path());
  host_ = local_.string();
}

HostFolder::~HostFolder() {
  std::error_code ignored;  // left behind rather than failing the test
  std::filesystem::remove_all(local_, ignored);
}

std::filesystem::path HostFolder::Local(std::string_view name) const { return local_ / name; }
std::string HostFolder::Host(std::string_view name) const { return host_ + "/" + std::string(name); }

struct HostPython::Process {
  std::optional<BackgroundProgram> program;
};

HostPython::HostPython(std::string_view script, const std::vector<std::string>& args, const std::string& log)
    : process_(std::make_unique<Process>()) {
  ProgramRun run;
  run.program = kDebianPython;
  // -E ignores the PYTHON* environment variables, -s leaves out the user's site-packages and -B
  // writes no .pyc files. They must stand before the script path, because Python passes what
  // follows it to the script.
  run.args = {"-E", "-s", "-B", std::string(TESSIVA_SOURCE_DIR "/tests/support/") + std::string(script)};
  run.args.insert(run.args.end(), args.begin(), args.end());
  process_->program.emplace(run, log);
}

HostPython::~HostPython() = default;

std::optional<std::string> HostToolsUnavailable() {
  for (const char* tool : {kDebianPython, "/usr/bin/openssl"}) {
    if (!std::filesystem::exists(tool)) return std::string("TLS fixtures unavailable: ") + tool + " is missing";
  }
  return std::nullopt;
}

}  // namespace tessiva::test
