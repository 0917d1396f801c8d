// Python programs of the Linux machine that the tests run, reached the same
// way from the Linux test programs and from the Windows ones under Wine: a
// folder both sides see, and a program started there in the background.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::test {

// A temporary folder, removed with everything in it at the end.
class HostFolder {
 public:
  HostFolder();
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  // A file in it as this test program opens it ...
  std::filesystem::path Local(std::string_view name) const;
  // ... and as the Linux programs do.
  std::string Host(std::string_view name) const;

 private:
  std::filesystem::path local_;
  std::string host_;
};

// /usr/bin/python3 running a script of tests/support with these
// arguments, its output going to `log` (a host path). Under Wine the
// program cannot be stopped from here: each script ends by itself, at the
// latest when its folder goes.
class HostPython {
 public:
  HostPython(std::string_view script, const std::vector<std::string>& args, const std::string& log);
  ~HostPython();
  HostPython(const HostPython&) = delete;
  HostPython& operator=(const HostPython&) = delete;

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

// nullopt when the Debian interpreter and the openssl command line are
// there; otherwise why not.
std::optional<std::string> HostToolsUnavailable();

}  // namespace tessiva::test
