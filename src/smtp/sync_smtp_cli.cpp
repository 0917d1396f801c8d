#include "smtp/sync_smtp_cli.h"

#include <algorithm>
#include <utility>

#include "platform/message_queue.h"

namespace tessiva::smtp {

namespace {

// The longest single sleep of the wait: it looks at the terminate flag now
// and then, in case it is set without a message to wake the queue.
constexpr std::uint32_t kWaitSliceMs = 1000;

}  // namespace

TSyncSmtpCli::TSyncSmtpCli(void* Owner) : TSmtpCli(Owner) {}

void TSyncSmtpCli::SetClock(TWaitClock Clock) {
  FTickSource = std::move(Clock.Ticks);
  FWaitForMessage = std::move(Clock.WaitForMessage);
}

bool TSyncSmtpCli::WaitForMessage(std::uint32_t Ms) {
  if (FWaitForMessage) return FWaitForMessage(Ms);
  return platform::MessageQueue::Current().WaitForMessage(Ms);
}

bool TSyncSmtpCli::SyncConnect() { return RunAndWait(&TCustomSmtpClient::Connect); }
bool TSyncSmtpCli::SyncHelo() { return RunAndWait(&TCustomSmtpClient::Helo); }
bool TSyncSmtpCli::SyncEhlo() { return RunAndWait(&TCustomSmtpClient::Ehlo); }
bool TSyncSmtpCli::SyncAuth() { return RunAndWait(&TCustomSmtpClient::Auth); }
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
    NotStarted();
    return false;
  }
}

bool TSyncSmtpCli::WaitForCompletion() {
  std::uint32_t SeenProgress = ProgressCount();
  std::uint32_t LastProgress = TickCount();

  for (;;) {
    // First, so that a request that completed before the wait ends it
    // without pumping.
    if (State() == smtpReady) return RequestResult() == 0;
    if (platform::Application::Terminated()) return TimedOut();
    const std::uint32_t Now = TickCount();
    if (ProgressCount() != SeenProgress) {
      // A request that moves is not stuck, however long it takes. This
      // runs right after the pump or the message that made the progress,
      // so the limit counts from when it was made.
      SeenProgress = ProgressCount();
      LastProgress = Now;
    }
    if (MillisecondsLeft(Now, LastProgress) < 0) return TimedOut();

    PumpMessages();
    if (State() == smtpReady || platform::Application::Terminated() || ProgressCount() != SeenProgress) continue;

    // Sleep until the next message or the nearest limit, whichever comes first.
    const std::int64_t Left = MillisecondsLeft(TickCount(), LastProgress);
    // One past the limit, so that the next turn finds it passed.
    const auto WaitMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(Left, -1, kWaitSliceMs - 1) + 1);
    WaitForMessage(WaitMs);
  }
}

std::int64_t TSyncSmtpCli::MillisecondsLeft(std::uint32_t Now, std::uint32_t LastProgress) const {
  std::int64_t Left = kNoLimit;
  const auto Limit = [&](std::int32_t Seconds, std::uint32_t Since) {
    if (Seconds <= 0) return;
    // The 32-bit difference stays right across the tick counter's wrap.
    const std::uint32_t Elapsed = Now - Since;
    Left = std::min(Left, std::int64_t{Seconds} * 1000 - std::int64_t{Elapsed});
  };
  Limit(Timeout, LastProgress);
  switch (Awaiting()) {
    case AwaitedReply::None: break;
    case AwaitedReply::Command: Limit(ReplyTimeout, AwaitingSince()); break;
    case AwaitedReply::FinalDot: Limit(FinalReplyTimeout, AwaitingSince()); break;
  }
  return Left;
}

void TSyncSmtpCli::PumpMessages() {
  if (MultiThreaded) {
    Socket.ProcessMessages();
  } else {
    platform::Application::ProcessMessages();
  }
}

bool TSyncSmtpCli::TimedOut() {
  GiveUp(platform::Application::Terminated() ? ocInterrupted : ocTimeOut);
  return false;
}

}  // namespace tessiva::smtp
