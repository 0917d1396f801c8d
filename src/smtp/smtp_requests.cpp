// The client's requests: connecting, the single commands, Abort, and the
// Open and Mail sequences.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "smtp/custom_smtp_client.h"
#include "smtp/envelope_address.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

// An envelope address in SMTP's form. "John <jd@example.com>" gives only
// the bracketed part; a bare address is trimmed and bracketed. Anything
// that is not one address is refused before it reaches the wire: text
// after it would pass as a parameter of the command. An empty sender is
// the null path of notices, and stays allowed.
std::string EnvelopePath(std::string_view Text, bool NullPathAllowed) {
  const EnvelopeAddress Parsed = ParseEnvelopeAddress(Text);
  if (Parsed.fault == EnvelopeAddressFault::kEmpty && NullPathAllowed) return "<>";
  if (!Parsed.Valid()) throw SmtpException("Invalid envelope address: " + std::string(DescribeFault(Parsed.fault)));
  return "<" + Parsed.address + ">";
}

}  // namespace

// ---- Connect ------------------------------------------------------------

void TCustomSmtpClient::Connect() {
  CheckReady();
  if (Connected) throw SmtpException("SMTP component already connected");
  if (!InSequence()) RequestType = rqConnect;
  FStep = rqConnect;
  if (RequestDone && !InSequence()) FPending = {};  // a request of its own begins
  RequestDone = false;
  Reader.Clear();
  Session.ForgetMessage();
  ForgetCapabilities();  // what a former server offered says nothing of the next
  Session.ForgetAuth();
  FRequestResult = 0;
  FTlsFailure = tlsfNone;
  SetState(smtpDnsLookup);
  Socket.OnDataSent = nullptr;
  Socket.OnDnsLookupDone = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::LookupDone, error); };
  Socket.BindAddress = BindAddress;
  Socket.Proxy = Proxy;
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
    NoteFailure(ocConnectionFailed, Error);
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
    if (Tls.Use == tlsImplicit) {
      Socket.ConnectTls(SocketTlsSettings());
    } else {
      Socket.Connect();
    }
  } catch (const platform::Exception& E) {
    NoteFailure(ocConnectionFailed);
    SetLocalFailure(std::string(E.ClassName()) + ": " + E.what());
    DoRequestDone(500);
  }
}

void TCustomSmtpClient::ConnectDone(std::uint16_t Error) {
  if (Error == 0) {
    Connected = true;
    Session.Connected();  // the session takes the greeting
    AwaitReply(AwaitedReply::Command);
    SetState(smtpWaitingBanner);
    if (Encrypted()) DoTlsSession();
    return;
  }
  Connected = false;
  // The socket gives a reason where the TLS handshake (or what it needs)
  // failed, and none where the connection itself did.
  const std::string& TlsReason = Socket.TlsSession().Reason;
  if (Tls.Use == tlsImplicit && !TlsReason.empty()) {
    NoteFailure(ocTlsFailed, Error);
    FTlsFailure = tlsfHandshake;
    SetLocalFailure(SocketFailureText(Error) + ": " + TlsReason);
  } else {
    NoteFailure(ocConnectionFailed, Error);
    SetLocalFailure(SocketFailureText(Error));
  }
  DoRequestDone(Error);
  Socket.Close();
  SetState(smtpReady);
}

// ---- Single commands ----------------------------------------------------

std::string TCustomSmtpClient::HeloDomain() const {
  return SignOn.empty() ? platform::TAsyncSocket::LocalHostName() : SignOn;
}

void TCustomSmtpClient::Helo() {
  CheckCanSend();
  SessionActions Actions = Session.Helo(HeloDomain());
  BeginCommand(rqHelo);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::Ehlo() {
  CheckCanSend();
  // Inside Open an old server's refusal lets HELO follow; after STARTTLS
  // the server has shown that it knows EHLO.
  SessionActions Actions = Session.Ehlo(HeloDomain(), InSequence() && !UpgradedByStartTls());
  BeginCommand(rqEhlo);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::Vrfy() { RunCommand(rqVrfy, "VRFY " + HdrTo, {250}); }

// On its own MAIL FROM knows of no message, and states nothing of one.
void TCustomSmtpClient::MailFrom() { RunCommand(rqMailFrom, "MAIL FROM:" + EnvelopePath(FromName, true), {250}); }

// Every recipient is sent, whatever the reply to the one before, so that
// every refusal is known at once. The request fails with the first
// refusal: a message that cannot reach everyone goes to no one.
void TCustomSmtpClient::RcptTo() {
  if (RcptName.empty()) throw SmtpException("RcptName list is empty");
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  StartEnvelope(std::nullopt, false);
}

void TCustomSmtpClient::Quit() {
  CheckReady();
  if (Connected) {
    SessionActions Actions = Session.Quit();
    BeginCommand(rqQuit);
    RunSessionActions(std::move(Actions));
    return;
  }
  // Nothing to leave: complete at once, RequestResult as it stands.
  RequestType = rqQuit;
  EndRequest(0);
}

void TCustomSmtpClient::Rset() { RunCommand(rqRset, "RSET", {250}); }

// Completes nothing itself: the cancelled lookup or the closed connection
// completes the request that was running.
void TCustomSmtpClient::Abort() {
  SetState(smtpAbort);
  Socket.CancelDnsLookup();
  Socket.Abort();
  // The connection is gone now, whenever its closing is reported: the next
  // request may connect again at once.
  Connected = false;
  Session.Closed();
  SetState(smtpReady);
}

// ---- Sequences ----------------------------------------------------------

void TCustomSmtpClient::Open() {
  if (Connected) throw SmtpException("SMTP component already connected");
  StartSequence(rqOpen, OpenSteps());
}

void TCustomSmtpClient::Mail() {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  FRefusedRecipients.clear();
  Session.ForgetMessage();
  StartSequence(rqMail, MailSteps());
}

TCustomSmtpClient::StepList TCustomSmtpClient::OpenSteps() const {
  // A login belongs after the last EHLO, whose offer is the one that
  // counts, and only once the session is as encrypted as it will be.
  return {{&TCustomSmtpClient::Connect},
          {&TCustomSmtpClient::Ehlo},
          {&TCustomSmtpClient::Helo, &TCustomSmtpClient::SpeaksHeloOnly},
          {&TCustomSmtpClient::StartTls, &TCustomSmtpClient::WantsStartTls},
          {&TCustomSmtpClient::RefuseUnencrypted, &TCustomSmtpClient::LacksRequiredTls},
          {&TCustomSmtpClient::Ehlo, &TCustomSmtpClient::UpgradedByStartTls},
          {&TCustomSmtpClient::Auth, &TCustomSmtpClient::LogsIn}};
}

TCustomSmtpClient::StepList TCustomSmtpClient::MailSteps() const {
  return {{&TCustomSmtpClient::PrepareMail}, {&TCustomSmtpClient::SendEnvelope}, {&TCustomSmtpClient::SendData}};
}

// ---- The steps of Mail ----------------------------------------------------

// The message is built whole before MAIL FROM, which states its size; a
// message the server has said it will not take goes no further.
void TCustomSmtpClient::PrepareMail() {
  FStep = rqMail;
  try {
    PrepareMessage(Session.Capabilities().eight_bit_mime);
  } catch (const std::exception& E) {
    FailRunningRequest(E.what());
    return;
  } catch (...) {
    FailRunningRequest("The message could not be prepared");
    return;
  }
  if (ExceedsSizeLimit()) {
    FLastResponse = "552 Message of " + std::to_string(*FMessageSize) + " bytes exceeds the server's limit of " +
                    std::to_string(Session.Capabilities().size_limit) + " bytes";
    FStatusCode = 552;
    FRequestResult = 552;
    FPending.ReplyCode = 552;
    FPending.ReplyLines = {FLastResponse};
    FPending.Step = rqMail;
    KeepErrorMessage();
    EndRequest(552);
    return;
  }
  CompleteLocalStep();
}

std::string TCustomSmtpClient::MailFromCommand() const {
  std::string Cmd = "MAIL FROM:" + EnvelopePath(FromName, true);
  if (Session.Capabilities().size && FMessageSize) Cmd += " SIZE=" + std::to_string(*FMessageSize);
  if (Declares8BitMime()) Cmd += " BODY=8BITMIME";
  return Cmd;
}

// A step of Mail: an address that cannot go out fails the message before
// any command of the envelope does.
void TCustomSmtpClient::SendEnvelope() {
  std::string MailFrom;
  try {
    if (RcptName.empty()) throw SmtpException("RcptName list is empty");
    MailFrom = MailFromCommand();
  } catch (const std::exception& E) {
    FailRunningRequest(E.what());
    return;
  }
  try {
    StartEnvelope(std::move(MailFrom), Pipelines());
  } catch (const SmtpException& E) {
    FailRunningRequest(E.what());
  }
}

void TCustomSmtpClient::StartEnvelope(std::optional<std::string> MailFrom, bool Pipelined) {
  std::vector<std::string> Paths;
  Paths.reserve(RcptName.size());
  for (const std::string& Name : RcptName) Paths.push_back(EnvelopePath(Name, false));
  FRefusedRecipients.clear();
  const TSmtpRequest RqType = MailFrom ? rqMailFrom : rqRcptTo;
  SessionActions Actions = Session.Envelope(std::move(MailFrom), Paths, Pipelined);
  BeginCommand(RqType);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::RejectEarlyReply() {
  const ReplyReader::Result Next = Reader.Next();
  FLastResponse.clear();
  if (Next == ReplyReader::Result::kLine || Next == ReplyReader::Result::kInvalidLine) {
    FLastResponse.assign(Reader.Line().text);
    DoResponse(FLastResponse);  // shown as it came, as every line is
    DisplayLastResponse();
  }
  RejectInvalidReply();
}


void TCustomSmtpClient::SendData() {
  RewindData();
  CheckCanSend();
  SessionActions Actions = Session.Data();
  BeginCommand(rqData);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::StartSequence(TSmtpRequest RqType, StepList Steps) {
  CheckReady();
  RequestType = RqType;
  FPending = {};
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

void TCustomSmtpClient::CompleteLocalStep() {
  EndRequest(0);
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
  EndRequest(0);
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
