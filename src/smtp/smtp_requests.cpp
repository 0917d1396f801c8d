// The client's requests: connecting, the single commands, Abort, and the
// Open and Mail sequences.
#include <string>
#include <string_view>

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
  if (!InSequence) RequestType = rqConnect;
  RequestDone = false;
  ReceiveStart = ReceiveCount = 0;
  FRequestResult = 0;
  SetState(smtpDnsLookup);
  Socket.OnDataSent = nullptr;
  Socket.OnDnsLookupDone = [this](std::uint16_t error) { LookupDone(error); };
  // A dotted address completes inside the call; an empty name raises and
  // leaves the client in smtpDnsLookup until Abort.
  Socket.DnsLookup(Host);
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
  Socket.OnSessionConnected = [this](std::uint16_t error) { ConnectDone(error); };
  Socket.OnDataAvailable = [this](std::uint16_t error) { ReceiveReplies(error); };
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
  RecipientIndex = -1;
  NextRecipient();
}

// Every recipient is sent, whatever the reply to the one before; the
// request's outcome is that of the last.
void TCustomSmtpClient::NextRecipient() {
  ++RecipientIndex;
  const auto Index = static_cast<std::size_t>(RecipientIndex);
  if (Index >= RcptName.size()) {  // a handler shortened the list meanwhile
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  const bool Last = Index + 1 >= RcptName.size();
  ExecCommand(rqRcptTo, "RCPT TO:" + EnvelopePath(RcptName[Index]), {250, 251},
              Last ? nullptr : &TCustomSmtpClient::NextRecipientContinuation);
}

void TCustomSmtpClient::NextRecipientContinuation() {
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

void TCustomSmtpClient::Open() { StartSequence(rqOpen, Fct(fnHelo) | Fct(fnConnect)); }

void TCustomSmtpClient::Mail() { StartSequence(rqMail, Fct(fnMailFrom) | Fct(fnRcptTo) | Fct(fnData)); }

void TCustomSmtpClient::StartSequence(TSmtpRequest RqType, TSmtpFctSet Functions) {
  if (Connected && (Functions & Fct(fnConnect)) != 0) throw SmtpException("SMTP component already connected");
  CheckReady();
  RequestType = RqType;
  FRequestResult = 0;
  PendingFunctions = Functions;
  InSequence = true;
  FLastResponse.clear();
  FErrorMessage.clear();
  try {
    SequenceStep();
  } catch (...) {
    // A sequence whose first step could not start does not exist: a later
    // single request must not pick up its remaining steps.
    InSequence = false;
    PendingFunctions = 0;
    SequenceContinuation = nullptr;
    throw;
  }
}

void TCustomSmtpClient::SequenceStep() {
  SequenceContinuation = &TCustomSmtpClient::SequenceStep;
  static constexpr TSmtpFct Order[] = {fnConnect, fnHelo, fnVrfy, fnMailFrom, fnRcptTo, fnData, fnQuit};
  for (const TSmtpFct Function : Order) {
    if ((PendingFunctions & Fct(Function)) == 0) continue;
    PendingFunctions = static_cast<TSmtpFctSet>(PendingFunctions & ~Fct(Function));
    switch (Function) {
      case fnConnect: Connect(); break;
      case fnHelo: Helo(); break;
      case fnVrfy: Vrfy(); break;
      case fnMailFrom: MailFrom(); break;
      case fnRcptTo: RcptTo(); break;
      case fnData: Data(); break;
      case fnQuit: Quit(); break;
      default: break;
    }
    return;
  }
  // Every step done: the sequence completes once, as itself.
  SequenceContinuation = nullptr;
  RequestDone = false;
  DoRequestDone(0);
}

}  // namespace tessiva::smtp
