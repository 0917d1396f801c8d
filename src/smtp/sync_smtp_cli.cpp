#include "smtp/sync_smtp_cli.h"

#include "platform/message_queue.h"
#include "platform/ticks.h"

namespace tessiva::smtp {

namespace {

// Without a time limit the wait still looks at the terminate flag now and
// then, in case it is set without a message to wake the queue.
constexpr std::uint32_t kUnlimitedWaitSliceMs = 1000;

// True when `now` is past `deadline`, also across the counter's wrap.
bool TickPassed(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) > 0;
}

}  // namespace

TSyncSmtpCli::TSyncSmtpCli(void* Owner) : TSmtpCli(Owner) {}

bool TSyncSmtpCli::SyncConnect() { return RunAndWait(&TCustomSmtpClient::Connect); }
bool TSyncSmtpCli::SyncHelo() { return RunAndWait(&TCustomSmtpClient::Helo); }
bool TSyncSmtpCli::SyncVrfy() { return RunAndWait(&TCustomSmtpClient::Vrfy); }
bool TSyncSmtpCli::SyncMailFrom() { return RunAndWait(&TCustomSmtpClient::MailFrom); }
bool TSyncSmtpCli::SyncRcptTo() { return RunAndWait(&TCustomSmtpClient::RcptTo); }
bool TSyncSmtpCli::SyncData() { return RunAndWait(&TCustomSmtpClient::Data); }
bool TSyncSmtpCli::SyncQuit() { return RunAndWait(&TCustomSmtpClient::Quit); }
bool TSyncSmtpCli::SyncRset() { return RunAndWait(&TCustomSmtpClient::Rset); }
bool TSyncSmtpCli::SyncStartTls() { return RunAndWait(&TCustomSmtpClient::StartTls); }
bool TSyncSmtpCli::SyncAbort() { return RunAndWait(&TCustomSmtpClient::Abort); }
bool TSyncSmtpCli::SyncOpen() { return RunAndWait(&TCustomSmtpClient::Open); }
bool TSyncSmtpCli::SyncMail() { return RunAndWait(&TCustomSmtpClient::Mail); }

bool TSyncSmtpCli::RunAndWait(Request Start) {
  try {
    (this->*Start)();  // virtual: the most derived request runs
    return WaitForCompletion();
  } catch (...) {
    // The synchronous operations report by their result alone: a request
    // that cannot start, or a handler that raised inside the wait, is a
    // failed request. ErrorMessage keeps what it held.
    return false;
  }
}

bool TSyncSmtpCli::WaitForCompletion() {
  const bool Limited = Timeout > 0;
  const std::uint32_t Span = Limited ? static_cast<std::uint32_t>(Timeout) * 1000u : 0u;
  Deadline = platform::GetTickCount() + Span;
  std::uint32_t SeenProgress = ProgressCount();

  for (;;) {
    // First, so that a request that completed before the wait ends it
    // without pumping.
    if (State() == smtpReady) return RequestResult() == 0;
    if (platform::Application::Terminated()) return TimedOut();
    if (Limited) {
      const std::uint32_t Now = platform::GetTickCount();
      if (ProgressCount() != SeenProgress) {
        // A request that moves is not stuck, however long it takes.
        SeenProgress = ProgressCount();
        Deadline = Now + Span;
      }
      if (TickPassed(Now, Deadline)) return TimedOut();
    }

    PumpMessages();
    if (State() == smtpReady || platform::Application::Terminated()) continue;

    // Sleep until the next message or the deadline, whichever comes first.
    std::uint32_t WaitMs = kUnlimitedWaitSliceMs;
    if (Limited) {
      const auto Left = static_cast<std::int32_t>(Deadline - platform::GetTickCount());
      WaitMs = Left >= 0 ? static_cast<std::uint32_t>(Left) + 1 : 0;
    }
    platform::MessageQueue::Current().WaitForMessage(WaitMs);
  }
}

void TSyncSmtpCli::PumpMessages() {
  if (MultiThreaded) {
    Socket.ProcessMessages();
  } else {
    platform::Application::ProcessMessages();
  }
}

bool TSyncSmtpCli::TimedOut() {
  Abort();
  FErrorMessage = "426 Timeout";
  FStatusCode = 426;
  return false;
}

}  // namespace tessiva::smtp
