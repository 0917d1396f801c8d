#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <string_view>

#include "platform/command_line_text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/exception.h"

namespace tessiva::platform {

std::string ExecutablePath() {
  // The buffer grows until the whole path fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::string path(size, '\0');
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), size);
    if (n == 0) throw Exception("GetModuleFileNameA failed with error " + std::to_string(GetLastError()));
    if (n < size) {
      path.resize(n);
      return path;
    }
    if (size >= 32768) throw Exception("GetModuleFileNameA: path too long");
  }
}

std::vector<std::string> CommandLineArguments(int, char**) {
  // The C runtime's argv follows other quoting rules; the raw text is cut
  // by the program's own.
  const char* text = GetCommandLineA();
  return SplitCommandLineText(TextAfterProgramName(text != nullptr ? text : ""));
}

namespace {

constexpr std::size_t kMostOutputKept = 64 * 1024;

std::wstring Wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), wide_length);
  return wide;
}

// This process's environment block less the password variable (names
// compare without case here).
std::wstring ChildEnvironmentBlock() {
  const std::wstring kept = Wide(kPasswordVariable);
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view view(entry);
    const std::wstring_view name = view.substr(0, view.find(L'=', 1));
    const bool same = name.size() == kept.size() &&
                      std::equal(name.begin(), name.end(), kept.begin(),
                                 [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); });
    if (!same) {
      block.append(view);
      block.push_back(L'\0');
    }
  }
  FreeEnvironmentStringsW(strings);
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

DWORD MillisecondsLeft(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFF0u));
}

}  // namespace

CommandFirstLine RunCommandForFirstLine(const std::string& command, std::chrono::milliseconds limit) {
  CommandFirstLine result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return result;
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
  // The shell's children go with it: the job is ended as a whole.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device.h;
  startup.hStdOutput = write_end.h;
  startup.hStdError = null_device.h;
  std::wstring line = L"cmd.exe /d /c " + Wide(command);
  std::wstring environment = ChildEnvironmentBlock();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, environment.data(), nullptr,
                      &startup, &process)) {
    return result;
  }
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  if (job.h != nullptr) AssignProcessToJobObject(job.h, process.hProcess);
  ResumeThread(process.hThread);
  write_end.Close();

  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  SecretString output;
  char buffer[4096];
  bool in_time = true;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) break;  // ended: no writer left
    if (available == 0) {
      if (MillisecondsLeft(deadline) == 0) {
        in_time = false;
        break;
      }
      Sleep(10);
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(read_end.h, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
    const std::size_t room = kMostOutputKept - std::min(kMostOutputKept, output.Size());
    output.Append(std::string_view(buffer, std::min<std::size_t>(room, got)));
  }
  WipeSecret(buffer, sizeof buffer);
  if (in_time) in_time = WaitForSingleObject(process.hProcess, MillisecondsLeft(deadline)) == WAIT_OBJECT_0;
  if (!in_time) {
    if (job.h != nullptr) TerminateJobObject(job.h, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.outcome = CommandOutcome::kTooLong;
    return result;
  }
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  if (exit_code != 0) {
    result.outcome = CommandOutcome::kFailed;
    result.exit_status = static_cast<int>(exit_code);
    return result;
  }
  std::string_view first = output.View();
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.empty()) {
    result.outcome = CommandOutcome::kNoOutput;
    return result;
  }
  result.first_line = SecretString(first);
  result.outcome = CommandOutcome::kDone;
  return result;
}

}  // namespace tessiva::platform
