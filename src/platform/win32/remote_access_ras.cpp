// The remote-access service of Windows, rasapi32.dll, loaded when first
// needed: a system without it still runs the program, and a dial there
// fails with a code of its own instead of the program not starting.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/remote_access.h"

namespace tessiva::platform {

namespace {

// The service's calls, declared here with our records, which keep the
// service's layout (see remote_access.h).
using RasGetEntryDialParamsAFn = DWORD(WINAPI*)(LPCSTR phonebook, RASDIALPARAMSA* params, BOOL* has_password);
using RasDialAFn = DWORD(WINAPI*)(void* extensions, LPCSTR phonebook, RASDIALPARAMSA* params, DWORD notifier_type,
                                  void* notifier, HANDLE* connection);
using RasHangUpAFn = DWORD(WINAPI*)(HANDLE connection);
using RasGetErrorStringAFn = DWORD(WINAPI*)(UINT code, LPSTR buffer, DWORD size);

// The notifier form that takes (message, state, error).
constexpr DWORD kNotifierRasDialFunc = 0;
// As Windows answers for a code it has no text for.
constexpr std::uint32_t kErrorInvalidParameter = 87;

const char kServiceMissingText[] = "The remote access service is not available: rasapi32.dll cannot be loaded.";

struct RasApi {
  HMODULE module = nullptr;
  RasGetEntryDialParamsAFn get_entry_dial_params = nullptr;
  RasDialAFn dial = nullptr;
  RasHangUpAFn hang_up = nullptr;
  RasGetErrorStringAFn get_error_string = nullptr;

  bool Loaded() const { return get_entry_dial_params && dial && hang_up && get_error_string; }
};

template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  // GetProcAddress's general pointer becomes the call's own type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

RasApi LoadRasApi() {
  RasApi api;
  // Only from the system folder: never a rasapi32.dll planted beside the
  // program or in the working folder.
  api.module = LoadLibraryExA("rasapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (api.module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system that does not know the flag: the folder's full path instead.
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length > 0 && length < sizeof folder - sizeof "\\rasapi32.dll") {
      api.module = LoadLibraryA((std::string(folder, length) + "\\rasapi32.dll").c_str());
    }
  }
  if (api.module == nullptr) return api;
  api.get_entry_dial_params = Entry<RasGetEntryDialParamsAFn>(api.module, "RasGetEntryDialParamsA");
  api.dial = Entry<RasDialAFn>(api.module, "RasDialA");
  api.hang_up = Entry<RasHangUpAFn>(api.module, "RasHangUpA");
  api.get_error_string = Entry<RasGetErrorStringAFn>(api.module, "RasGetErrorStringA");
  return api;
}

const RasApi& Api() {
  static const RasApi api = LoadRasApi();  // kept loaded until the process ends
  return api;
}

// The service calls its notifier with the system's calling convention and
// without context: one notifier, that of the latest asynchronous dial, is
// reached through this forwarding function.
std::atomic<RasDialFunc> current_notifier{nullptr};

void WINAPI ForwardDialEvent(UINT message, int state, DWORD error) {
  if (RasDialFunc notifier = current_notifier.load(); notifier != nullptr) {
    notifier(message, static_cast<std::int32_t>(state), error);
  }
}

std::uint32_t CopyText(const char* text, char* buffer, std::uint32_t size) {
  const std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 0;
}

class RasApiRemoteAccess final : public RemoteAccessService {
 public:
  std::uint32_t GetEntryDialParams(RASDIALPARAMSA& params) override {
    const RasApi& api = Api();
    if (!api.Loaded()) return kRasErrorServiceNotRunning;
    BOOL has_password = FALSE;
    return api.get_entry_dial_params(nullptr, &params, &has_password);
  }

  std::uint32_t Dial(const RASDIALPARAMSA& params, RasDialFunc notifier, HRASCONN& handle) override {
    handle = kNoConnection;
    const RasApi& api = Api();
    if (!api.Loaded()) return kRasErrorServiceNotRunning;
    // The service takes the record as writable; it gets a copy.
    RASDIALPARAMSA record = params;
    void* forward = nullptr;
    if (notifier != nullptr) {
      current_notifier.store(notifier);
      forward = reinterpret_cast<void*>(&ForwardDialEvent);
    }
    HANDLE connection = nullptr;
    const DWORD code = api.dial(nullptr, nullptr, &record, kNotifierRasDialFunc, forward, &connection);
    SecureZeroMemory(record.szPassword, sizeof record.szPassword);
    handle = reinterpret_cast<HRASCONN>(connection);
    return code;
  }

  std::uint32_t HangUp(HRASCONN handle) override {
    const RasApi& api = Api();
    if (!api.Loaded()) return kRasErrorServiceNotRunning;
    return api.hang_up(reinterpret_cast<HANDLE>(handle));
  }

  std::uint32_t ErrorString(std::uint32_t code, char* buffer, std::uint32_t size) override {
    if (size == 0) return kErrorInvalidParameter;
    buffer[0] = '\0';
    const RasApi& api = Api();
    if (!api.Loaded()) {
      if (code == kRasErrorServiceNotRunning) return CopyText(kServiceMissingText, buffer, size);
      return kErrorInvalidParameter;
    }
    const DWORD result = api.get_error_string(code, buffer, size);
    if (result != 0) buffer[0] = '\0';
    return result;
  }
};

}  // namespace

RemoteAccessService& PlatformRemoteAccess() {
  static RasApiRemoteAccess service;
  return service;
}

}  // namespace tessiva::platform
