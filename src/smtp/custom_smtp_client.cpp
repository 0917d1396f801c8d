// The client's core: construction, events, the state, the guard around
// the socket's notifications, the handling of reply lines, the command
// engine and the completion of a request.
#include "smtp/custom_smtp_client.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/socket_errors.h"

namespace tessiva::smtp {

TCustomSmtpClient::TCustomSmtpClient(void* /*Owner: not used*/)
    : NotifyWindow([this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
        WindowProc(msg, wparam, lparam);
      }) {
  Socket.OnSessionClosed = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::ConnectionClosed, error); };
  SetContentType(smtpPlainText);
  FClientTable = VirtualTable(this);
}

TCustomSmtpClient::~TCustomSmtpClient() {
  // Nothing the socket still reports may reach a client being destroyed.
  Socket.OnDnsLookupDone = nullptr;
  Socket.OnSessionConnected = nullptr;
  Socket.OnDataAvailable = nullptr;
  Socket.OnDataSent = nullptr;
  Socket.OnTlsDone = nullptr;
  Socket.OnSessionClosed = nullptr;
}

void TCustomSmtpClient::SetContentType(TSmtpContentType Value) {
  if (Value == FContentType) return;
  FContentType = Value;
  FContentTypeText = Value == smtpPlainText ? "text/plain" : "text/html";
}

// ---- Events -------------------------------------------------------------

void TCustomSmtpClient::DoDisplay(const std::string& Msg) {
  if (OnDisplay) OnDisplay(this, Msg);
}

void TCustomSmtpClient::DoCommand(const std::string& Msg) {
  if (OnCommand) OnCommand(this, Msg);
}

void TCustomSmtpClient::DoResponse(const std::string& Msg) {
  if (OnResponse) OnResponse(this, Msg);
}

void TCustomSmtpClient::DoStateChange() {
  if (OnStateChange) OnStateChange(this);
}

void TCustomSmtpClient::DoSessionConnected(std::uint16_t Error) {
  if (OnSessionConnected) OnSessionConnected(this, Error);
}

void TCustomSmtpClient::DoSessionClosed(std::uint16_t Error) {
  if (OnSessionClosed) OnSessionClosed(this, Error);
}

void TCustomSmtpClient::DoTlsSession() {
  if (OnTlsSession) OnTlsSession(this, Socket.TlsSession());
}

void TCustomSmtpClient::WindowProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  if (Msg != WM_SMTP_REQUEST_DONE) return;  // no other message is posted here
  // The request as it completed: a later one may have started meanwhile.
  if (OnRequestDone) {
    OnRequestDone(this, static_cast<TSmtpRequest>(WParam), static_cast<std::uint16_t>(LParam & 0xFFFF));
  }
}

// ---- State --------------------------------------------------------------

void TCustomSmtpClient::SetState(TSmtpState NewState, StateNotice Notice) {
  if (NewState == FState) return;
  FState = NewState;
  if (Notice == StateNotice::Raise) DoStateChange();
}

void TCustomSmtpClient::CheckReady() const {
  if (FState != smtpReady && FState != smtpInternalReady) throw SmtpException("SMTP component not ready");
}

void TCustomSmtpClient::KeepErrorMessage() {
  if (FErrorMessage.empty()) FErrorMessage = FLastResponse;
}

void TCustomSmtpClient::DisplayLastResponse() {
  ResponseDisplay.resize(2);  // the "< " stays; the room too, from line to line
  ResponseDisplay += FLastResponse;
  DoDisplay(ResponseDisplay);
}

void TCustomSmtpClient::SetLocalFailure(const std::string& Text) {
  NoteFailure(ocLocalError);
  FLastResponse = "500 " + Text;
  FStatusCode = 500;
  FRequestResult = 500;
  KeepErrorMessage();
}

void TCustomSmtpClient::NoteFailure(TSmtpOutcomeKind Kind, std::uint16_t SocketError) {
  if (FPending.Kind != ocSent) return;  // the first noted holds
  FPending.Kind = Kind;
  FPending.SocketError = SocketError;
}

void TCustomSmtpClient::GiveUp(TSmtpOutcomeKind Kind) {
  Abort();
  FErrorMessage = kTimeoutFailure;
  FStatusCode = 426;
  FOutcome = {};
  FOutcome.Kind = Kind;
  FOutcome.Step = FStep;
  FOutcome.Text = FErrorMessage;
}

void TCustomSmtpClient::NotStarted() {
  FOutcome = {};
  FOutcome.Kind = ocLocalError;
  FOutcome.Step = RequestType;
  FOutcome.Text = FErrorMessage;
}

void TCustomSmtpClient::NoteRefusal() {
  if (FPending.ReplyCode != 0) return;  // the first refusal decides
  const SmtpReply& Reply = Reader.Reply();
  FPending.ReplyCode = FStatusCode;
  FPending.ReplyLines = Reply.Lines();
  FPending.EnhancedCode = Reply.LineCount() == 0 ? std::string() : EnhancedStatusCode(Reply.Line(Reply.LineCount() - 1));
  FPending.Step = FStep;
}

void TCustomSmtpClient::CompleteOutcome(std::uint16_t Error) {
  TSmtpOutcome Outcome = std::move(FPending);
  if (Error == 0) {
    Outcome.Kind = ocSent;
    Outcome.Step = RequestType;
    Outcome.ReplyCode = 0;
    Outcome.ReplyLines.clear();
    Outcome.EnhancedCode.clear();
  } else {
    if (Outcome.Kind != ocSent) {
      // As noted.
    } else if (Outcome.ReplyCode != 0) {
      Outcome.Kind = RefusalKind(Outcome.ReplyCode);
    } else {
      Outcome.Kind = ocLocalError;
    }
    if (Outcome.ReplyCode == 0) Outcome.Step = FStep;
    Outcome.Text = FErrorMessage;
  }
  FOutcome = std::move(Outcome);
  FPending = {};
}

// ---- Notifications ------------------------------------------------------

void TCustomSmtpClient::Notify(Notification Handler, std::uint16_t Error) {
  try {
    (this->*Handler)(Error);
  } catch (const std::exception& E) {
    if (!RequestRunning()) throw;  // no request to carry it
    FailRunningRequest(E.what());
  } catch (...) {
    if (!RequestRunning()) throw;
    FailRunningRequest("Unknown exception");
  }
}

// The one way out of a request that raised: nothing of it stays half open
// for the next request to resume.
void TCustomSmtpClient::FailRunningRequest(const std::string& Text) {
  if (TransferUnderWay()) {
    FailTransfer(Text);  // the message must not go out in part
    return;
  }
  SetLocalFailure(Text);
  EndRequest(500);
}

// ---- Reply lines ----------------------------------------------------------

void TCustomSmtpClient::ReceiveReplies(std::uint16_t Error) {
  // Bytes left behind are reported again by the socket.
  TakeReceived(Error);
}

bool TCustomSmtpClient::TakeReceived(std::uint16_t Error) {
  const std::span<char> Room = Reader.Room();
  const int Count = Socket.Receive(Room.data(), Room.size());
  if (Count <= 0) return false;
  Reader.Commit(static_cast<std::size_t>(Count));
  ++FProgressCount;

  while (Connected) {
    switch (Reader.Next()) {
      case ReplyReader::Result::kNeedMore: return true;
      case ReplyReader::Result::kLineTooLong:
        DropUnreadableReply("Reply line from the server longer than " + std::to_string(ReplyReader::kMaxLineLength) +
                            " characters; connection dropped");
        return false;
      case ReplyReader::Result::kReplyTooLong:
        DropUnreadableReply("Reply from the server longer than " + std::to_string(ReplyReader::kMaxReplySize) +
                            " bytes; connection dropped");
        return false;
      case ReplyReader::Result::kInvalidLine:
        FLastResponse.assign(Reader.Line().text);
        DoResponse(FLastResponse);  // shown as it came, as every line is
        DisplayLastResponse();
        RejectInvalidReply();
        return false;
      case ReplyReader::Result::kLine: break;
    }
    if (Reader.Reply().LineCount() > MaxReplyLines) {
      FailEndlessReply();
      return false;
    }
    FLastResponse.assign(Reader.Line().text);
    DoResponse(FLastResponse);
    if (!HandleReplyLine(Error)) return false;
  }
  return false;  // dropped by a handler: what is left belongs to no request
}

bool TCustomSmtpClient::HandleReplyLine(std::uint16_t Error) {
  if (Session.AwaitsReply()) return TakeSessionLine(Error);
  // DATA has had its 354 and "." has not gone: whatever the server says
  // now is no reply to the message, and the message must not go on as if
  // it were accepted.
  if (TransferUnderWay()) {
    RejectStrayReply();
    return false;
  }
  Session.TakeUnsolicited(FLastResponse);
  DisplayLastResponse();
  return true;
}

bool TCustomSmtpClient::TakeSessionLine(std::uint16_t Error) {
  DisplayLastResponse();
  const ReplyLine& Line = Reader.Line();
  FStatusCode = Line.code;
  if (Line.continued) return true;  // the session takes the whole reply
  const SessionState Awaited = Session.State();
  SessionActions Actions = Session.Take(Reader.Reply(), Reader.HasUnread());
  if (Awaited == SessionState::kFinalReply) CompleteProgress();  // whatever it says, the server had the whole data
  if (Awaited == SessionState::kEnvelope) {
    FRefusedRecipients = Session.LastEnvelope()->Refused();
    if (SessionAction Refusal = Session.EnvelopeRefusal().value_or(SessionAction{}); Refusal.Result != 0) {
      NoteOutcome(Refusal);  // known at once, should the connection go before the rest
    }
    FStep = rqRcptTo;  // every reply after MAIL FROM's is a recipient's
  }
  if (std::none_of(Actions.begin(), Actions.end(),
                   [](const SessionAction& A) { return A.What == SessionAction::Kind::kFinished; })) {
    // A reply within the request that lets it go on: the request stands
    // as accepted until its end is decided.
    FRequestResult = 0;
    if (Actions.empty()) AwaitReply(AwaitedReply::Command);  // the next reply of the group
  }
  // A line that follows within the request (the login's next) passes
  // between two lines of one request: no notice of it.
  if (std::any_of(Actions.begin(), Actions.end(), [](const SessionAction& A) {
        return A.What == SessionAction::Kind::kSend || A.What == SessionAction::Kind::kSendSecret;
      })) {
    SetState(smtpInternalReady, StateNotice::Skip);
  }
  return RunSessionActions(std::move(Actions), Error);
}

void TCustomSmtpClient::NoteOutcome(SessionAction& Refusal) {
  if (Refusal.Outcome.ReplyCode == 0) return;
  if (FPending.ReplyCode == 0) {  // the first refusal decides
    FPending.ReplyCode = Refusal.Outcome.ReplyCode;
    FPending.ReplyLines = std::move(Refusal.Outcome.ReplyLines);
    FPending.EnhancedCode = std::move(Refusal.Outcome.EnhancedCode);
    FPending.Step = Refusal.Outcome.Step;
  }
  if (FErrorMessage.empty()) FErrorMessage = Refusal.ErrorText;
}

// What the session asks for, in order. A close ends the request as the
// connection goes; the outcome decided before it is kept for then.
bool TCustomSmtpClient::RunSessionActions(SessionActions Actions, std::uint16_t Error) {
  const bool Closing = std::any_of(Actions.begin(), Actions.end(),
                                  [](const SessionAction& A) { return A.What == SessionAction::Kind::kClose; });
  const auto Sends = std::count_if(Actions.begin(), Actions.end(),
                                   [](const SessionAction& A) { return A.What == SessionAction::Kind::kSend; });
  for (std::size_t I = 0; I < Actions.size(); ++I) {
    SessionAction& Action = Actions[I];
    switch (Action.What) {
      case SessionAction::Kind::kSend:
        AwaitReply(AwaitedReply::Command);
        SetState(smtpWaitingResponse);
        if (Sends == 1) {
          SendCommand(Action.Line);
        } else {
          // Lines sent together (a pipelined group) go in one write: the
          // socket gathers what is queued until the last is handed over.
          SendLine(Action.Line, I + 1 == Actions.size() || Actions[I + 1].What != SessionAction::Kind::kSend);
        }
        break;
      case SessionAction::Kind::kSendSecret:
        AwaitReply(AwaitedReply::Command);
        SetState(smtpWaitingResponse);
        DoCommand(Action.Line);
        DoDisplay("> " + Action.Line);
        // The socket wipes its copy once written.
        if (Socket.State() != platform::SocketState::wsConnected) break;
        Socket.PutSecretInSendBuffer(Action.Secret.View().data(), Action.Secret.Size());
        Socket.SendStr("\r\n");
        break;
      case SessionAction::Kind::kGreeted:
        SetState(smtpConnected);
        DoSessionConnected(Error);
        break;
      case SessionAction::Kind::kStartTls:
        SetState(smtpTlsHandshake);
        Socket.OnTlsDone = [this](std::uint16_t Error) { Notify(&TCustomSmtpClient::UpgradeDone, Error); };
        Socket.StartTls(SocketTlsSettings());
        break;
      case SessionAction::Kind::kEncrypted: DoTlsSession(); break;
      case SessionAction::Kind::kTransfer: TransferStart(); break;
      case SessionAction::Kind::kRejectUnowed:
        NoteOutcome(Action);
        RejectEarlyReply();
        return false;
      case SessionAction::Kind::kClose:
        Socket.Close();
        break;
      case SessionAction::Kind::kDrop:
        Reader.Clear();
        DropConnection();
        break;
      case SessionAction::Kind::kFinished:
        FRequestResult = Action.Result;
        if (Action.Outcome.Kind == ocTlsFailed) {
          NoteFailure(ocTlsFailed, Action.Outcome.SocketError);
          FTlsFailure = tlsfHandshake;
          SetLocalFailure(SocketFailureText(Action.Result) + (Action.ErrorText.empty() ? "" : ": " + Action.ErrorText));
        } else if (Action.Result != 0) {
          if (Action.Outcome.Kind == ocLoginRefused) NoteFailure(ocLoginRefused);
          if (Action.Outcome.FateUnknown) {
            FPending = std::move(Action.Outcome);
            FErrorMessage = Action.ErrorText;
          } else if (Action.Outcome.ReplyCode == 0) {
            SetLocalFailure(Action.ErrorText);
          } else {
            NoteOutcome(Action);
          }
        } else if (!Action.Outcome.QueueId.empty()) {
          FPending.QueueId = std::move(Action.Outcome.QueueId);
        }
        if (!Closing) DoRequestDone(Action.Result);
        break;
    }
  }
  return !Closing && Connected;
}

// Replies that cannot be taken whole: rather than stall, the connection is
// dropped, and its closing completes the request. Like any reply that is
// no SMTP reply, it fails the request as the server's fault: another try
// gets the same.
void TCustomSmtpClient::DropUnreadableReply(const std::string& Text) {
  NoteFailure(ocProtocolError);
  SetLocalFailure(Text);
  DropConnection();
}

void TCustomSmtpClient::DropConnection() {
  Socket.Abort();
  Connected = false;
  Session.Closed();
}

void TCustomSmtpClient::RejectInvalidReply() {
  if (RequestRunning()) {
    NoteFailure(ocProtocolError);
    FLastResponse = std::string(kInvalidReplyFailure) + ShownReplyText(FLastResponse);
    FStatusCode = 500;
    FRequestResult = 500;
    KeepErrorMessage();
  }
  DropAndFail(500);
}

// A 4xx or 5xx is the server's refusal and keeps its class; a 2xx or 3xx
// cannot be an answer to a message not yet ended.
void TCustomSmtpClient::RejectStrayReply() {
  DisplayLastResponse();
  const std::int32_t Code = Reader.Line().code;
  if (Code < 400) {
    RejectInvalidReply();
    return;
  }
  FStatusCode = Code;
  FRequestResult = Code;
  NoteRefusal();
  KeepErrorMessage();
  DropAndFail(static_cast<std::uint16_t>(Code));
}

void TCustomSmtpClient::FailEndlessReply() {
  if (RequestRunning()) {
    NoteFailure(ocTimeOut);
    FLastResponse = kTimeoutFailure;
    FErrorMessage = kTimeoutFailure;
    FStatusCode = 426;
    FRequestResult = 426;
  }
  DropAndFail(426);
}

void TCustomSmtpClient::DropAndFail(std::uint16_t Error) {
  Socket.OnDataSent = nullptr;  // a transfer ends here, and never sends its "."
  DropConnection();
  if (!RequestRunning()) return;  // between requests: only the connection goes
  EndRequest(Error);
}

// ---- Command engine -----------------------------------------------------

void TCustomSmtpClient::CheckCanSend() const {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
}

void TCustomSmtpClient::BeginCommand(TSmtpRequest RqType) {
  if (!InSequence()) RequestType = RqType;
  FStep = RqType;
  if (RequestDone && !InSequence()) FPending = {};  // a request of its own begins
  RequestDone = false;
  AwaitReply(AwaitedReply::Command);
  SetState(smtpWaitingResponse);
}

void TCustomSmtpClient::RunCommand(TSmtpRequest RqType, const std::string& Cmd, std::vector<std::int32_t> Codes) {
  CheckCanSend();
  SessionActions Actions = Session.Command(RqType, Cmd, std::move(Codes));
  BeginCommand(RqType);
  RunSessionActions(std::move(Actions));
}

void TCustomSmtpClient::AwaitReply(AwaitedReply Kind) {
  FAwaiting = Kind;
  FAwaitingSince = TickCount();
}

TCustomSmtpClient::AwaitedReply TCustomSmtpClient::Awaiting() const {
  return FState == smtpWaitingBanner || FState == smtpWaitingResponse ? FAwaiting : AwaitedReply::None;
}

void TCustomSmtpClient::SendCommand(const std::string& Cmd) { SendLine(Cmd, true); }

void TCustomSmtpClient::SendLine(const std::string& Cmd, bool Last) {
  CheckCommandText(Cmd);
  DoCommand(Cmd);
  DoDisplay("> " + Cmd);
  // Without a connection nothing is sent and the reply never comes.
  if (Socket.State() != platform::SocketState::wsConnected) return;
  Socket.PutDataInSendBuffer(Cmd.data(), Cmd.size());
  if (Last) {
    Socket.SendStr("\r\n");
  } else {
    Socket.PutDataInSendBuffer("\r\n", 2);
  }
}

// ---- Completion ---------------------------------------------------------

void TCustomSmtpClient::EndRequest(std::uint16_t Error) {
  // Also between two steps of a sequence, where no step runs: then the
  // sequence itself ends (or goes on, for 0).
  RequestDone = false;
  DoRequestDone(Error);
}

void TCustomSmtpClient::DoRequestDone(std::uint16_t Error) {
  if (RequestDone) return;  // a request completes once
  RequestDone = true;

  if (Error == 0 && InSequence()) {
    if (FState != smtpAbort) SetState(smtpInternalReady);
    RunNextStep();
    return;
  }

  // A failed step ends its sequence for good.
  SequenceSteps.clear();
  NextStep = 0;
  FRequestError = Error;
  CompleteOutcome(Error);
  // OnRequestDone comes later, from the queue, never from inside a request.
  NotifyWindow.PostMessage(WM_SMTP_REQUEST_DONE, RequestType, Error);
  SetState(smtpReady);
}

void TCustomSmtpClient::ConnectionClosed(std::uint16_t Error) {
  Connected = false;
  Session.Closed();
  DoSessionClosed(Error);
  // A request cut off before its final reply fails, even when the reply
  // compared last (354 to DATA, say) was the expected one. A failure
  // already recorded (a refused greeting) is kept.
  const std::optional<EnvelopeExchange>& Envelope = Session.LastEnvelope();
  if (!RequestDone && Session.EnvelopeUnderWay() && (Envelope->Result() != 0 || Envelope->Pipelined())) {
    // An envelope cut short: a refusal already in still decides, else the
    // first command of a pipelined group left without its reply is named.
    FRequestResult = Envelope->Result();
    if (FRequestResult == 0) {
      NoteFailure(ocConnectionFailed, platform::WSAEINTR);
      FRequestResult = platform::WSAEINTR;
      FLastResponse = "Connection closed before the reply to " + *Envelope->Unanswered();
      KeepErrorMessage();
    }
  } else if (!RequestDone && FRequestResult == 0) {
    // A server that refuses the client certificate under TLS 1.3 may say
    // so only after the handshake, before the greeting: that error is kept.
    const std::uint16_t cause =
        Error == platform::TLS_E_CLIENT_CERT_REFUSED ? Error : static_cast<std::uint16_t>(platform::WSAEINTR);
    NoteFailure(ocConnectionFailed, cause);
    FRequestResult = platform::WSAEINTR;
    FLastResponse = "Connection closed before the final reply";
    KeepErrorMessage();
  }
  DoRequestDone(platform::WSAEINTR);
}

}  // namespace tessiva::smtp
