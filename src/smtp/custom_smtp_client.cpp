// The client's core: construction, events, the state, the guard around
// the socket's notifications, the handling of reply lines, the command
// engine and the completion of a request.
#include "smtp/custom_smtp_client.h"

#include <exception>
#include <stdexcept>
#include <string_view>

#include "platform/socket_errors.h"
#include "platform/ticks.h"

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

void TCustomSmtpClient::WindowProc(std::uint32_t Msg, std::uintptr_t /*WParam*/, std::intptr_t LParam) {
  if (Msg != WM_SMTP_REQUEST_DONE) return;  // no other message is posted here
  if (OnRequestDone) OnRequestDone(this, RequestType, static_cast<std::uint16_t>(LParam & 0xFFFF));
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
  FLastResponse = "500 " + Text;
  FStatusCode = 500;
  FRequestResult = 500;
  KeepErrorMessage();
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
  RequestDone = false;  // between two steps, the sequence itself is what fails
  DoRequestDone(500);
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
  switch (FState) {
    case smtpWaitingBanner: return HandleBanner(Error);
    case smtpWaitingResponse:
      if (ReplyHandler == nullptr) throw SmtpException("Program error: FNext is nil");
      (this->*ReplyHandler)();
      return true;
    default:
      // DATA has had its 354 and "." has not gone: whatever the server
      // says now is no reply to the message, and the message must not go
      // on as if it were accepted.
      if (TransferUnderWay()) {
        RejectStrayReply();
        return false;
      }
      DisplayLastResponse();
      return true;
  }
}

// Returns false when the rest of the buffer is not to be read: a refused
// greeting closes the socket, and its closing completes the request.
bool TCustomSmtpClient::HandleBanner(std::uint16_t Error) {
  DisplayLastResponse();
  const ReplyLine& Line = Reader.Line();
  FStatusCode = Line.code;
  if (Line.continued) return true;
  if (FStatusCode != 220) {
    KeepErrorMessage();
    FRequestResult = FStatusCode;
    Socket.Close();
    return false;
  }
  SetState(smtpConnected);
  DoSessionConnected(Error);
  DoRequestDone(0);
  return true;
}

// Replies that cannot be taken whole: rather than stall, the connection is
// dropped, and its closing completes the request.
void TCustomSmtpClient::DropUnreadableReply(const std::string& Text) {
  SetLocalFailure(Text);
  DropConnection();
}

void TCustomSmtpClient::DropConnection() {
  Socket.Abort();
  Connected = false;
}

void TCustomSmtpClient::RejectInvalidReply() {
  if (RequestRunning()) {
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
  KeepErrorMessage();
  DropAndFail(static_cast<std::uint16_t>(Code));
}

void TCustomSmtpClient::FailEndlessReply() {
  if (RequestRunning()) {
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
  RequestDone = false;  // between two steps, the sequence itself is what fails
  DoRequestDone(Error);
}

// ---- Command engine -----------------------------------------------------

namespace {

void CheckCommandText(std::string_view Cmd) {
  // A line break would put a second command of the caller's making on the
  // wire (a recipient "a@b\r\nRCPT TO:<c@d>").
  if (Cmd.find_first_of("\r\n") != std::string_view::npos)
    throw SmtpException("SMTP command contains a line break: refused");
  // A server may cut a longer line, or take its rest for a command.
  if (Cmd.size() > TCustomSmtpClient::MaxCommandLength)
    throw SmtpException("SMTP command longer than " + std::to_string(TCustomSmtpClient::MaxCommandLength) +
                        " characters: refused");
}

}  // namespace

void TCustomSmtpClient::ExecCommand(TSmtpRequest RqType, const std::string& Cmd,
                                    std::initializer_list<std::int32_t> Codes, Step Continuation) {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  CheckCommandText(Cmd);

  ExpectReply(Codes, Continuation);
  if (!InSequence()) RequestType = RqType;
  RequestDone = false;
  SetState(smtpWaitingResponse);
  SendCommand(Cmd);
}

void TCustomSmtpClient::ExecCommandGroup(TSmtpRequest RqType, const std::vector<std::string>& Cmds,
                                         std::initializer_list<std::int32_t> Codes, Step Continuation) {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  // All or none: a command that cannot go out stops the group before any does.
  for (const std::string& Cmd : Cmds) CheckCommandText(Cmd);

  ExpectReply(Codes, Continuation);
  if (!InSequence()) RequestType = RqType;
  RequestDone = false;
  SetState(smtpWaitingResponse);
  const bool Transmits = Socket.State() == platform::SocketState::wsConnected;
  for (std::size_t I = 0; I < Cmds.size(); ++I) {
    const std::string& Cmd = Cmds[I];
    DoCommand(Cmd);
    DoDisplay("> " + Cmd);
    if (!Transmits) continue;
    Socket.PutDataInSendBuffer(Cmd.data(), Cmd.size());
    // The socket gathers what is queued until the last line is handed over.
    if (I + 1 < Cmds.size()) {
      Socket.PutDataInSendBuffer("\r\n", 2);
    } else {
      Socket.SendStr("\r\n");
    }
  }
}

void TCustomSmtpClient::ExpectReply(std::initializer_list<std::int32_t> Codes, Step Continuation) {
  if (Codes.size() > MaxExpectedCodes) throw std::logic_error("ExecCommand: more than 16 expected codes");
  ExpectedCodes.fill(0);
  std::size_t Index = 0;
  for (const std::int32_t Code : Codes) ExpectedCodes[Index++] = Code;
  ReplyHandler = &TCustomSmtpClient::CheckReply;
  AfterCheck = Continuation;
  AwaitReply(AwaitedReply::Command);
}

void TCustomSmtpClient::AwaitReply(AwaitedReply Kind) {
  FAwaiting = Kind;
  FAwaitingSince = platform::GetTickCount();
}

TCustomSmtpClient::AwaitedReply TCustomSmtpClient::Awaiting() const {
  return FState == smtpWaitingBanner || FState == smtpWaitingResponse ? FAwaiting : AwaitedReply::None;
}

void TCustomSmtpClient::SendCommand(const std::string& Cmd) {
  CheckCommandText(Cmd);
  DoCommand(Cmd);
  DoDisplay("> " + Cmd);
  // Without a connection nothing is sent and the reply never comes.
  if (Socket.State() != platform::SocketState::wsConnected) return;
  Socket.PutDataInSendBuffer(Cmd.data(), Cmd.size());
  Socket.SendStr("\r\n");
}

void TCustomSmtpClient::CheckReply() {
  DisplayLastResponse();
  const ReplyLine& Line = Reader.Line();
  FStatusCode = Line.code;
  if (Line.continued) return;  // the decision waits for the last line

  if (ExpectedCodes[0] == 0) {
    // No codes given: anything below 500 is success.
    if (FStatusCode < 500) {
      FRequestResult = 0;
    } else {
      FRequestResult = FStatusCode;
      KeepErrorMessage();
    }
  } else {
    for (const std::int32_t Expected : ExpectedCodes) {
      if (Expected == 0) {
        FRequestResult = FStatusCode;
        KeepErrorMessage();
        break;
      }
      if (Expected == FStatusCode) {
        FRequestResult = 0;
        break;
      }
    }
  }

  if (AfterCheck != nullptr) {
    (this->*AfterCheck)();  // the continuation decides, whatever the result
  } else {
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
  }
}

// ---- Completion ---------------------------------------------------------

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
  // OnRequestDone comes later, from the queue, never from inside a request.
  NotifyWindow.PostMessage(WM_SMTP_REQUEST_DONE, 0, Error);
  SetState(smtpReady);
}

void TCustomSmtpClient::ConnectionClosed(std::uint16_t Error) {
  Connected = false;
  DoSessionClosed(Error);
  // A request cut off before its final reply fails, even when the reply
  // compared last (354 to DATA, say) was the expected one. A failure
  // already recorded (a refused greeting) is kept.
  if (!RequestDone && EnvelopeUnderWay()) {
    // A pipelined group cut short: a refusal already in still decides,
    // else the first command left without its reply is named.
    FRequestResult = EnvelopeOutcome();
    if (FRequestResult == 0) {
      FRequestResult = platform::WSAEINTR;
      FLastResponse = "Connection closed before the reply to " + EnvelopeCommands[EnvelopeReplies];
      KeepErrorMessage();
    }
  } else if (!RequestDone && FRequestResult == 0) {
    FRequestResult = platform::WSAEINTR;
    FLastResponse = "Connection closed before the final reply";
    KeepErrorMessage();
  }
  DoRequestDone(platform::WSAEINTR);
}

}  // namespace tessiva::smtp
