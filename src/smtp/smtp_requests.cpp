// The client's requests: connecting, the single commands, Abort, and the
// Open and Mail sequences.
#include <string>
#include <string_view>
#include <utility>

#include "smtp/custom_smtp_client.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

// An envelope address in SMTP's form. "John <jd@example.com>" gives only
// the bracketed part; a bare address is trimmed and bracketed.
std::string EnvelopePath(std::string_view Text) {
  const std::size_t Open = Text.find('<');
  if (Open != std::string_view::npos) {
    const std::size_t Close = Text.find('>', Open + 1);
    if (Close != std::string_view::npos) return std::string(Text.substr(Open, Close - Open + 1));
  }
  std::string Path = "<";
  Path += Trim(Text);
  Path += '>';
  return Path;
}

}  // namespace

// ---- Connect ------------------------------------------------------------

void TCustomSmtpClient::Connect() {
  CheckReady();
  if (Connected) throw SmtpException("SMTP component already connected");
  if (!InSequence()) RequestType = rqConnect;
  RequestDone = false;
  Reader.Clear();
  FRequestResult = 0;
  SetState(smtpDnsLookup);
  Socket.OnDataSent = nullptr;
  Socket.OnDnsLookupDone = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::LookupDone, error); };
  // A dotted address completes inside the call.
  try {
    Socket.DnsLookup(Host);
  } catch (...) {
    // An empty name: the request never started, and the client is ready
    // again for one with a name.
    RequestDone = true;
    SetState(smtpReady);
    throw;
  }
}

std::string TCustomSmtpClient::SocketFailureText(std::uint16_t Error) const {
  return platform::TAsyncSocket::ErrorDesc(Error) + " (Winsock error #" + std::to_string(Error) + ")";
}

void TCustomSmtpClient::LookupDone(std::uint16_t Error) {
  if (Error != 0) {
    SetLocalFailure(SocketFailureText(Error));
    DoRequestDone(Error);
    return;
  }
  Socket.Addr = Socket.DnsResult();
  Socket.Proto = "tcp";
  Socket.Port = Port;
  Socket.OnSessionConnected = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::ConnectDone, error); };
  Socket.OnDataAvailable = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::ReceiveReplies, error); };
  SetState(smtpConnecting);
  try {
    Socket.Connect();
  } catch (const platform::Exception& E) {
    SetLocalFailure(std::string(E.ClassName()) + ": " + E.what());
    DoRequestDone(500);
  }
}

void TCustomSmtpClient::ConnectDone(std::uint16_t Error) {
  if (Error == 0) {
    Connected = true;
    AwaitReply(AwaitedReply::Command);
    SetState(smtpWaitingBanner);  // the reply reader takes the greeting
    return;
  }
  SetLocalFailure(SocketFailureText(Error));
  Connected = false;
  DoRequestDone(Error);
  Socket.Close();
  SetState(smtpReady);
}

// ---- Single commands ----------------------------------------------------

void TCustomSmtpClient::Helo() {
  const std::string Domain = SignOn.empty() ? platform::TAsyncSocket::LocalHostName() : SignOn;
  ExecCommand(rqHelo, "HELO " + Domain, {250});
}

void TCustomSmtpClient::Vrfy() { ExecCommand(rqVrfy, "VRFY " + HdrTo, {250}); }

void TCustomSmtpClient::MailFrom() { ExecCommand(rqMailFrom, "MAIL FROM:" + EnvelopePath(FromName), {250}); }

void TCustomSmtpClient::RcptTo() {
  if (RcptName.empty()) throw SmtpException("RcptName list is empty");
  FRefusedRecipients.clear();
  RecipientIndex = -1;
  NextRecipient();
}

// Every recipient is sent, whatever the reply to the one before, so that
// every refusal is known at once. The request fails with the first
// refusal: a message that cannot reach everyone goes to no one.
void TCustomSmtpClient::NextRecipient() {
  ++RecipientIndex;
  const auto Index = static_cast<std::size_t>(RecipientIndex);
  if (Index >= RcptName.size()) {  // every recipient answered (a handler may have shortened the list)
    FRequestResult = FRefusedRecipients.empty() ? 0 : FRefusedRecipients.front().Code;
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  RecipientPath = EnvelopePath(RcptName[Index]);
  ExecCommand(rqRcptTo, "RCPT TO:" + RecipientPath, {250, 251}, &TCustomSmtpClient::RecipientReplied);
}

void TCustomSmtpClient::RecipientReplied() {
  if (FRequestResult != 0) FRefusedRecipients.push_back({RecipientPath, FLastResponse, FRequestResult});
  SetState(smtpInternalReady, StateNotice::Skip);
  NextRecipient();
}

void TCustomSmtpClient::Quit() {
  CheckReady();
  if (Connected) {
    ExecCommand(rqQuit, "QUIT", {221});
    return;
  }
  // Nothing to leave: complete at once, RequestResult as it stands.
  RequestType = rqQuit;
  RequestDone = false;
  DoRequestDone(0);
}

void TCustomSmtpClient::Rset() { ExecCommand(rqRset, "RSET", {250}); }

// Completes nothing itself: the cancelled lookup or the closed connection
// completes the request that was running.
void TCustomSmtpClient::Abort() {
  SetState(smtpAbort);
  Socket.CancelDnsLookup();
  Socket.Abort();
  // The connection is gone now, whenever its closing is reported: the next
  // request may connect again at once.
  Connected = false;
  SetState(smtpReady);
}

// ---- Sequences ----------------------------------------------------------

void TCustomSmtpClient::Open() {
  if (Connected) throw SmtpException("SMTP component already connected");
  StartSequence(rqOpen, OpenSteps());
}

void TCustomSmtpClient::Mail() {
  CheckReady();
  FRefusedRecipients.clear();
  StartSequence(rqMail, MailSteps());
}

TCustomSmtpClient::StepList TCustomSmtpClient::OpenSteps() const {
  return {{&TCustomSmtpClient::Connect}, {&TCustomSmtpClient::Helo}};
}

TCustomSmtpClient::StepList TCustomSmtpClient::MailSteps() const {
  return {{&TCustomSmtpClient::MailFrom}, {&TCustomSmtpClient::RcptTo}, {&TCustomSmtpClient::Data}};
}

void TCustomSmtpClient::StartSequence(TSmtpRequest RqType, StepList Steps) {
  CheckReady();
  RequestType = RqType;
  FRequestResult = 0;
  FLastResponse.clear();
  FErrorMessage.clear();
  SequenceSteps = std::move(Steps);
  NextStep = 0;
  try {
    RunNextStep();
  } catch (...) {
    // Raised to the caller: the request did not start.
    AbandonSequence();
    throw;
  }
}

// Runs at the start, and after each step that completed without an error
// (DoRequestDone). A step that fails or raises ends the sequence instead.
void TCustomSmtpClient::RunNextStep() {
  while (NextStep < SequenceSteps.size()) {
    const SequenceStep Next = SequenceSteps[NextStep++];
    if (Next.When != nullptr && !(this->*Next.When)()) continue;
    (this->*Next.Start)();  // virtual: the most derived request runs
    return;
  }
  // Every step done: the sequence completes once, as itself.
  SequenceSteps.clear();
  NextStep = 0;
  RequestDone = false;
  DoRequestDone(0);
}

// A sequence that raised at its start leaves nothing behind: no step for
// a later request to resume, the client ready.
void TCustomSmtpClient::AbandonSequence() {
  SequenceSteps.clear();
  NextStep = 0;
  RequestDone = true;
  SetState(smtpReady);
}

}  // namespace tessiva::smtp
