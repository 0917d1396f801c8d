// TSyncSmtpCli: each request of the client run to its end on the calling
// thread. A synchronous operation starts the request, then serves the
// thread's message queue until the request has completed, the application
// is terminating, or the request has made no progress for Timeout seconds.
#pragma once

#include <cstdint>

#include "smtp/smtp_cli.h"

namespace tessiva::smtp {

class TSyncSmtpCli : public TSmtpCli {
 public:
  explicit TSyncSmtpCli(void* Owner = nullptr);

  // Seconds a request may go without progress (a reply line received, a
  // line of the data handed to the network); 0 or less: no limit.
  std::int32_t Timeout = 15;
  // Serves the queue with the socket's own pump instead of the
  // application's.
  bool MultiThreaded = false;

  // Each returns true when its request completed successfully; false when
  // it failed, timed out ("426 Timeout"), the application is terminating,
  // or the request could not start. None raises.
  virtual bool WaitForCompletion();
  virtual bool SyncConnect();
  virtual bool SyncHelo();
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
  bool TimedOut();

  std::uint32_t Deadline = 0;  // tick count at which the wait times out
};

}  // namespace tessiva::smtp
