// TSyncSmtpCli: each request of the client run to its end on the calling
// thread. A synchronous operation starts the request, then serves the
// thread's message queue until the request has completed, the application
// is terminating, or the request is stuck: no progress for Timeout seconds,
// or a reply that takes longer than its limit.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "smtp/smtp_cli.h"

namespace tessiva::smtp {

// The clock of the synchronous waits: the tick count (milliseconds that
// wrap at 2^32) and the wait for the thread's next message, at most Ms
// milliseconds (true when one came). Either left empty: the system's.
struct TWaitClock {
  std::function<std::uint32_t()> Ticks;
  std::function<bool(std::uint32_t Ms)> WaitForMessage;
};

class TSyncSmtpCli : public TSmtpCli {
 public:
  explicit TSyncSmtpCli(void* Owner = nullptr);

  // Seconds a request may go without progress (bytes of a reply received,
  // a line of the data handed to the network), counted from the last
  // progress made; 0 or less: no limit.
  std::int32_t Timeout = 15;
  // Seconds one reply may take from its command on, however steadily its
  // lines come: the limits RFC 5321 (4.5.3.2) suggests, for the reply to
  // the final "." and for every other (the greeting too). 0 or less: no
  // limit. They hold whatever Timeout is.
  std::int32_t ReplyTimeout = 5 * 60;
  std::int32_t FinalReplyTimeout = 10 * 60;
  // Serves the queue with the socket's own pump instead of the
  // application's.
  bool MultiThreaded = false;
  // The clock the limits are measured by; a test may let them pass
  // without waiting for them.
  void SetClock(TWaitClock Clock);

  // Each returns true when its request completed successfully; false when
  // it failed, timed out ("426 Timeout"), the application is terminating,
  // or the request could not start. None raises.
  virtual bool WaitForCompletion();
  virtual bool SyncConnect();
  virtual bool SyncHelo();
  virtual bool SyncEhlo();
  virtual bool SyncAuth();
  virtual bool SyncVrfy();
  virtual bool SyncMailFrom();
  virtual bool SyncRcptTo();
  virtual bool SyncData();
  virtual bool SyncQuit();
  virtual bool SyncRset();
  virtual bool SyncStartTls();
  virtual bool SyncAbort();
  virtual bool SyncOpen();
  virtual bool SyncMail();

 private:
  using Request = void (TCustomSmtpClient::*)();
  bool RunAndWait(Request Start);
  void PumpMessages();
  // Milliseconds until the nearest limit passes (negative once one has);
  // kNoLimit when none holds.
  static constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  std::int64_t MillisecondsLeft(std::uint32_t Now, std::uint32_t LastProgress) const;
  bool TimedOut();
  bool WaitForMessage(std::uint32_t Ms);
  std::function<bool(std::uint32_t Ms)> FWaitForMessage;
};

}  // namespace tessiva::smtp
