// The dial-up dialer: dials a phonebook entry through the remote-access
// service, synchronously or asynchronously, hangs it up again and reports
// through events. In the asynchronous mode the service's notifications,
// which arrive on a thread of the service, are queued and carried to the
// main thread by a 1-ms timer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/remote_access.h"
#include "platform/timer.h"

namespace tessiva::dialup {

enum class TDialMode : std::uint8_t { dmAsync = 0, dmSync = 1 };

class TDialUp;

using TRasConnStatusA = platform::RASCONNSTATUSA;

using TStandartEvent = std::function<void(TDialUp* Sender)>;
using TOnNotConnEvent = std::function<void(TDialUp* Sender, std::int32_t ErrorCode, const std::string& ErrorMessage)>;
using TOnErrorEvent = std::function<void(TDialUp* Sender, std::int32_t ErrorCode, const std::string& ErrorMessage)>;
using TOnAsyncEvent =
    std::function<void(TDialUp* Sender, std::int32_t State, std::int32_t Error, const std::string& MessageText)>;
using TOnEntryGetEvent = std::function<void(TDialUp* Sender, const char* EntryName)>;
using TOnActiveConnEvent =
    std::function<void(TDialUp* Sender, std::int32_t Handle, TRasConnStatusA& Status, const std::string& StatusString,
                       const char* EntryName, const char* DeviceType, const char* DeviceName)>;

class TDialUp {
 public:
  // On the thread whose message queue carries the notifications (the main
  // thread). The owner is not used.
  explicit TDialUp(void* Owner = nullptr);
  // Leaves a connection up: it outlives the dialer unless HangUp is called.
  virtual ~TDialUp();
  TDialUp(const TDialUp&) = delete;
  TDialUp& operator=(const TDialUp&) = delete;

  // Never filled or read by the dialer.
  const std::vector<std::string>& Entries() const { return entries_; }

  TDialMode DialMode = TDialMode::dmAsync;
  std::string Entry;

  TOnEntryGetEvent OnEntryGet;  // not raised by the dialer
  TStandartEvent OnDialing;
  TStandartEvent OnConnect;
  TOnNotConnEvent OnNotConnected;
  TOnAsyncEvent OnAsyncEvent;
  TOnErrorEvent OnError;
  TOnActiveConnEvent OnActiveConnection;  // not raised by the dialer

  // 0: connected (dmSync) or dialling started (dmAsync); else the service's
  // error code. Hangs up a connection still held first.
  std::int32_t Dial();
  // Hangs up the connection held, if any; the outcome is not reported.
  void HangUp();
  // The error's text when `Error` is not 0, else the state's text.
  static std::string StatusText(std::int32_t State, std::int32_t Error);

  // The NotifyTimer handler: hands the oldest queued notification to
  // OnAsyncEvent, one per timer message.
  virtual void DeliverAsyncEvent();

  // The service's notifier for asynchronous dials (any thread). Queues the
  // notification at ActiveDialer, or drops it when there is none.
  static void RasDialNotifier(std::uint32_t message, std::int32_t state, std::uint32_t error);
  // The dialer that started the latest asynchronous dial, if it still exists.
  static TDialUp* ActiveDialer();

 protected:
  // Called with the entry's parameters after they are read and before the
  // dial: a subclass may put in values of its own. 0, or an error code that
  // stops the dial before anything is dialled.
  virtual std::uint32_t PrepareDialParams(platform::RASDIALPARAMSA& params);

 private:
  struct Notification {
    std::int32_t state;
    std::int32_t error;
  };

  std::uint32_t DialSync(platform::RemoteAccessService& service, const platform::RASDIALPARAMSA& params);
  std::uint32_t DialAsync(platform::RemoteAccessService& service, const platform::RASDIALPARAMSA& params);
  void RaiseError(std::uint32_t code, const std::string& text);

  std::vector<std::string> entries_;
  platform::HRASCONN connection_handle_ = platform::kNoConnection;
  // Notifications handed over and not yet delivered, oldest first. Guarded
  // by the process-wide hand-over lock, which also guards ActiveDialer.
  std::deque<Notification> pending_;
  // Main thread only: a handler that pumps messages must not see the
  // notification it is handling delivered again.
  bool delivering_ = false;
  // Last member: destroyed first, so no timer message reaches a dialer
  // that is being torn down.
  platform::Timer notify_timer_;
};

}  // namespace tessiva::dialup
