// Under Wine the Linux machine's programs are started as they are: Wine
// runs a program that is no Windows program as a process of the host,
// without a handle to it. Its files are seen through drive Z:, the host's
// root.
#include "support/host_python.h"

#include <windows.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tessiva::test {

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The host path as seen here: "/tmp/x" is "Z:/tmp/x".
std::filesystem::path Seen(const std::string& host_path) { return std::filesystem::path("Z:" + host_path); }

// A quoted word for the host's shell; the tests' paths hold no quote.
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

}  // namespace

HostFolder::HostFolder() {
  local_ = MakeUniqueFolder(Seen("/tmp"));
  host_ = "/tmp/" + local_.filename().string();
}

HostFolder::~HostFolder() {
  std::error_code ignored;  // left behind rather than failing the test
  std::filesystem::remove_all(local_, ignored);
}

std::filesystem::path HostFolder::Local(std::string_view name) const { return local_ / name; }
std::string HostFolder::Host(std::string_view name) const { return host_ + "/" + std::string(name); }

struct HostPython::Process {};

HostPython::HostPython(std::string_view script, const std::vector<std::string>& args, const std::string& log) {
  std::string command = "exec /usr/bin/python3 -E -s -B " +
                        Quoted(std::string(TESSIVA_SOURCE_DIR "/tests/support/") + std::string(script));
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " >" + Quoted(log) + " 2>&1 </dev/null";
  std::string line = "/bin/sh -c \"" + command + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    throw std::runtime_error("cannot start the host's /bin/sh: error " + std::to_string(GetLastError()));
  }
  // A host process comes without handles.
  if (started.hProcess) CloseHandle(started.hProcess);
  if (started.hThread) CloseHandle(started.hThread);
}

HostPython::~HostPython() = default;

std::optional<std::string> HostToolsUnavailable() {
  if (!UnderWine()) return std::string("TLS fixtures unavailable: they start Linux programs, which needs Wine");
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/openssl", "/bin/sh"}) {
    if (!std::filesystem::exists(Seen(tool))) return std::string("TLS fixtures unavailable: ") + tool + " is missing";
  }
  return std::nullopt;
}

}  // namespace tessiva::test
