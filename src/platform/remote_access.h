// The remote-access service: the phonebook of dial-up entries, dialling one,
// hanging it up, and the texts of its error codes. The calls and records
// keep the shape of the Windows service, so that its implementation there
// is a thin adapter; on Linux the phonebook is NetworkManager's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessiva::platform {

inline constexpr std::size_t kRasMaxEntryName = 256;
inline constexpr std::size_t kRasMaxPhoneNumber = 128;
inline constexpr std::size_t kRasMaxCallbackNumber = 128;
inline constexpr std::size_t kRasMaxDeviceType = 16;
inline constexpr std::size_t kRasMaxDeviceName = 128;
inline constexpr std::size_t kRasMaxUserName = 256;
inline constexpr std::size_t kRasMaxPassword = 256;
inline constexpr std::size_t kRasMaxDomain = 15;

// The dial parameters in their first form. Every text is NUL-terminated
// inside its field. Laid out as Windows lays it out (4-byte alignment).
struct RASDIALPARAMSA {
  std::uint32_t dwSize;
  char szEntryName[kRasMaxEntryName + 1];
  char szPhoneNumber[kRasMaxPhoneNumber + 1];
  char szCallbackNumber[kRasMaxCallbackNumber + 1];
  char szUserName[kRasMaxUserName + 1];
  char szPassword[kRasMaxPassword + 1];
  char szDomain[kRasMaxDomain + 1];
};
static_assert(sizeof(RASDIALPARAMSA) == 1052);
static_assert(alignof(RASDIALPARAMSA) == 4);

// A connection's status, as the service reports it.
struct RASCONNSTATUSA {
  std::uint32_t dwSize;
  std::int32_t rasconnstate;
  std::uint32_t dwError;
  char szDeviceType[kRasMaxDeviceType + 1];
  char szDeviceName[kRasMaxDeviceName + 1];
};
static_assert(sizeof(RASCONNSTATUSA) == 160);

// A connection the service made; wide enough for a Windows handle.
using HRASCONN = std::uintptr_t;
inline constexpr HRASCONN kNoConnection = 0;

// Connection states the service reports (a part of the Windows set).
inline constexpr std::int32_t kRasStateOpenPort = 0;
inline constexpr std::int32_t kRasStateConnectDevice = 2;
inline constexpr std::int32_t kRasStateConnected = 0x2000;

// The notifier of an asynchronous dial: called on a thread of the service
// with a message identifier, the connection state and an error code (0
// while all goes well). It gets no context, as on Windows.
using RasDialFunc = void (*)(std::uint32_t message, std::int32_t state, std::uint32_t error);
inline constexpr std::uint32_t kRasDialEventMessage = 0xCCCD;

// Error codes, from the remote-access range of Windows (names of our own:
// the Windows headers define theirs as macros).
inline constexpr std::uint32_t kRasErrorInvalidHandle = 601;
inline constexpr std::uint32_t kRasErrorCredentialsNotHandedOver = 610;
inline constexpr std::uint32_t kRasErrorNoClient = 621;
inline constexpr std::uint32_t kRasErrorEntryNotFound = 623;
inline constexpr std::uint32_t kRasErrorTimeout = 638;
inline constexpr std::uint32_t kRasErrorActivationFailed = 651;
inline constexpr std::uint32_t kRasErrorUnexpectedAnswer = 652;
inline constexpr std::uint32_t kRasErrorBadCredentials = 691;
inline constexpr std::uint32_t kRasErrorServiceNotRunning = 711;

// The English text of one of the codes above; nullptr for any other code.
inline const char* RemoteAccessErrorText(std::uint32_t code) {
  switch (code) {
    case kRasErrorInvalidHandle: return "The connection handle is not valid.";
    case kRasErrorCredentialsNotHandedOver: return "The user name and password could not be handed over to the network service.";
    case kRasErrorNoClient: return "The phone book cannot be opened: the NetworkManager client nmcli was not found.";
    case kRasErrorEntryNotFound: return "The phone book entry was not found.";
    case kRasErrorTimeout: return "The connection was not established in time.";
    case kRasErrorActivationFailed: return "The network service could not activate the connection.";
    case kRasErrorUnexpectedAnswer: return "The network service gave an unexpected answer.";
    case kRasErrorBadCredentials: return "The user name or password is not valid.";
    case kRasErrorServiceNotRunning: return "The remote access service is not available: NetworkManager is not running.";
    default: return nullptr;
  }
}

class RemoteAccessService {
 public:
  virtual ~RemoteAccessService() = default;

  // Fills the record from the entry named in szEntryName (its size set in
  // dwSize). 0 or an error code.
  virtual std::uint32_t GetEntryDialParams(RASDIALPARAMSA& params) = 0;

  // Dials with the record. Without a notifier it returns when the
  // connection stands or has failed; with one it returns at once and the
  // notifier reports progress, the last notification being kRasStateConnected
  // or an error. 0 or an error code; `handle` may be set even on failure.
  virtual std::uint32_t Dial(const RASDIALPARAMSA& params, RasDialFunc notifier, HRASCONN& handle) = 0;

  // Ends the connection (or the dial in progress); no notification follows.
  virtual std::uint32_t HangUp(HRASCONN handle) = 0;

  // The text for `code`, NUL-terminated within `size` bytes; 0 when the
  // code has a text, else an error code and an empty buffer.
  virtual std::uint32_t ErrorString(std::uint32_t code, char* buffer, std::uint32_t size) = 0;
};

// The operating system's service, living until the process ends.
RemoteAccessService& PlatformRemoteAccess();

#ifndef _WIN32
// A service on NetworkManager: entries are its connection profiles, reached
// through its command-line client. Activation waits at most
// `activation_timeout_s` seconds.
std::unique_ptr<RemoteAccessService> NewNetworkManagerRemoteAccess(std::uint32_t activation_timeout_s);
#endif

namespace detail {
inline std::atomic<RemoteAccessService*> remote_access_override{nullptr};
}

// The service the dialer uses: the platform's unless one is installed.
inline RemoteAccessService& CurrentRemoteAccess() {
  RemoteAccessService* service = detail::remote_access_override.load();
  return service != nullptr ? *service : PlatformRemoteAccess();
}

// Installs `service` as the current one (none: the platform's again);
// returns the one installed before. The caller keeps it alive meanwhile.
inline RemoteAccessService* SetRemoteAccess(RemoteAccessService* service) {
  return detail::remote_access_override.exchange(service);
}

}  // namespace tessiva::platform
