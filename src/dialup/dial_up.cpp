#include "dialup/dial_up.h"

#include <cstring>
#include <mutex>

namespace tessiva::dialup {

namespace {

// Guards ActiveDialer and every dialer's queue of pending notifications.
// Held only for a few instructions at a time, never while an event runs,
// so the service's thread never waits on the main thread's work.
std::mutex hand_over_mutex;
TDialUp* active_dialer = nullptr;

// The dial parameters carry the password: it must not linger on the stack.
void Wipe(platform::RASDIALPARAMSA& params) {
  volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&params);
  for (std::size_t i = 0; i < sizeof params; ++i) bytes[i] = 0;
}

struct WipeOnExit {
  platform::RASDIALPARAMSA& params;
  ~WipeOnExit() { Wipe(params); }
};

// An entry the record cannot hold whole (too long, or cut short by a NUL)
// names no entry of the phonebook; copying a part would dial another one.
bool PutEntryName(const std::string& entry, platform::RASDIALPARAMSA& params) {
  if (entry.size() > platform::kRasMaxEntryName || entry.find('\0') != std::string::npos) return false;
  std::memcpy(params.szEntryName, entry.data(), entry.size());
  params.szEntryName[entry.size()] = '\0';
  return true;
}

const char* StateText(std::int32_t state) {
  switch (state) {
    case 0: return "Opening port";
    case 1: return "Port opened";
    case 2: return "Connecting device";
    case 3: return "Device connected";
    case 4: return "All devices connected";
    case 5: return "Start authenticating";
    case 6: return "Authentication: notify";
    case 7: return "Authentication: retry";
    case 8: return "Authentication: callback";
    case 9: return "Authentication: change password";
    case 10: return "Authentication: projecting";
    case 11: return "Authentication: link speed";
    case 12: return "Authentication: acknowledge";
    case 13: return "Authentication: reauthenticate";
    case 14: return "Authenticated";
    case 15: return "Preparing for callback";
    case 16: return "Waiting for modem reset";
    case 17: return "Waiting for callback";
    case 18: return "Projected";
    case 19: return "Start authentication";
    case 20: return "Callback complete";
    case 21: return "Logging on network";
    case 0x1000: return "Interactive";
    case 0x1001: return "Retry Authentication";
    case 0x1002: return "Callback set by caller";
    case 0x1003: return "Password expired";
    case 0x2000: return "Connected";
    case 0x2001: return "Disconnected";
    default: return "";
  }
}

}  // namespace

TDialUp::TDialUp(void* /*Owner*/) {
  notify_timer_.SetEnabled(false);
  notify_timer_.SetInterval(1);
  notify_timer_.OnTimer = [this] { DeliverAsyncEvent(); };
}

TDialUp::~TDialUp() {
  // After this no notifier can reach the dialer; the timer, destroyed
  // next, drops an enabling still on its way.
  std::lock_guard lock(hand_over_mutex);
  if (active_dialer == this) active_dialer = nullptr;
}

std::int32_t TDialUp::Dial() {
  HangUp();

  platform::RASDIALPARAMSA params{};
  WipeOnExit wipe{params};
  params.dwSize = sizeof params;
  platform::RemoteAccessService& service = platform::CurrentRemoteAccess();

  std::uint32_t code =
      PutEntryName(Entry, params) ? service.GetEntryDialParams(params) : platform::kRasErrorEntryNotFound;
  if (code != 0) {
    RaiseError(code, "GetEntryDialParams failed");
    return static_cast<std::int32_t>(code);
  }
  code = PrepareDialParams(params);
  if (code != 0) {
    RaiseError(code, StatusText(0, static_cast<std::int32_t>(code)));
    return static_cast<std::int32_t>(code);
  }

  connection_handle_ = platform::kNoConnection;
  code = DialMode == TDialMode::dmSync ? DialSync(service, params) : DialAsync(service, params);
  return static_cast<std::int32_t>(code);
}

std::uint32_t TDialUp::DialSync(platform::RemoteAccessService& service, const platform::RASDIALPARAMSA& params) {
  if (OnDialing) OnDialing(this);
  platform::HRASCONN handle = platform::kNoConnection;
  const std::uint32_t code = service.Dial(params, nullptr, handle);
  if (code == 0) {
    connection_handle_ = handle;
    if (OnConnect) OnConnect(this);
    return 0;
  }
  // A failed dial leaves nothing held; the hang-up's own outcome does not
  // change what is reported.
  if (handle != platform::kNoConnection) service.HangUp(handle);
  if (OnNotConnected) OnNotConnected(this, static_cast<std::int32_t>(code), StatusText(0, static_cast<std::int32_t>(code)));
  return code;
}

std::uint32_t TDialUp::DialAsync(platform::RemoteAccessService& service, const platform::RASDIALPARAMSA& params) {
  {
    std::lock_guard lock(hand_over_mutex);
    active_dialer = this;
  }
  if (OnDialing) OnDialing(this);
  platform::HRASCONN handle = platform::kNoConnection;
  const std::uint32_t code = service.Dial(params, &TDialUp::RasDialNotifier, handle);
  // Held even when the dial did not start: the user decides on HangUp.
  connection_handle_ = handle;
  if (code != 0) RaiseError(code, StatusText(0, static_cast<std::int32_t>(code)));
  return code;
}

void TDialUp::HangUp() {
  if (connection_handle_ == platform::kNoConnection) return;
  // A failing hang-up leaves no trace: the handle is forgotten either way.
  platform::CurrentRemoteAccess().HangUp(connection_handle_);
  connection_handle_ = platform::kNoConnection;
}

std::string TDialUp::StatusText(std::int32_t State, std::int32_t Error) {
  if (Error == 0) return StateText(State);
  char buffer[100] = {};
  if (platform::CurrentRemoteAccess().ErrorString(static_cast<std::uint32_t>(Error), buffer, sizeof buffer) != 0) {
    return "";
  }
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

void TDialUp::DeliverAsyncEvent() {
  notify_timer_.SetEnabled(false);
  // Inside a handler that pumps messages: the delivery under way re-arms
  // the timer when its handler has finished.
  if (delivering_) return;

  Notification next{};
  {
    std::lock_guard lock(hand_over_mutex);
    if (pending_.empty()) return;
    next = pending_.front();
    pending_.pop_front();
  }

  // Also when the handler throws: the notification is consumed and the
  // next one follows at the next timer message.
  struct EndDelivery {
    TDialUp& dialer;
    ~EndDelivery() {
      dialer.delivering_ = false;
      bool more = false;
      {
        std::lock_guard lock(hand_over_mutex);
        more = !dialer.pending_.empty();
      }
      if (more) dialer.notify_timer_.SetEnabled(true);
    }
  };
  delivering_ = true;
  EndDelivery end{*this};
  if (OnAsyncEvent) OnAsyncEvent(this, next.state, next.error, StatusText(next.state, next.error));
}

void TDialUp::RasDialNotifier(std::uint32_t /*message*/, std::int32_t state, std::uint32_t error) {
  std::lock_guard lock(hand_over_mutex);
  // The dialer is gone (or none dialled): nobody to deliver to.
  if (active_dialer == nullptr) return;
  active_dialer->pending_.push_back({state, static_cast<std::int32_t>(error)});
  active_dialer->notify_timer_.EnableFromAnyThread();
}

TDialUp* TDialUp::ActiveDialer() {
  std::lock_guard lock(hand_over_mutex);
  return active_dialer;
}

std::uint32_t TDialUp::PrepareDialParams(platform::RASDIALPARAMSA& /*params*/) { return 0; }

void TDialUp::RaiseError(std::uint32_t code, const std::string& text) {
  if (OnError) OnError(this, static_cast<std::int32_t>(code), text);
}

}  // namespace tessiva::dialup
