// The client's core: construction, events, the state, the reply reader,
// the command engine and the completion of a request.
#include "smtp/custom_smtp_client.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/socket_errors.h"

namespace tessiva::smtp {

namespace {

struct ReplyCode {
  std::int32_t value;
  std::size_t end;  // position of the first character after the digits
};

// Leading white space, an optional sign, then decimal digits (0 when there
// are none). A server's long run of digits saturates instead of overflowing.
ReplyCode ParseReplyCode(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == ' ')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::int32_t kLimit = 100'000'000;
  std::int32_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < kLimit) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return {negative ? -value : value, pos};
}

bool IsContinuationLine(std::string_view text, std::size_t after_code) {
  return after_code < text.size() && text[after_code] == '-';
}

}  // namespace

TCustomSmtpClient::TCustomSmtpClient(void* /*Owner: not used*/)
    : NotifyWindow([this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
        WindowProc(msg, wparam, lparam);
      }) {
  Socket.OnSessionClosed = [this](std::uint16_t error) { ConnectionClosed(error); };
  SetContentType(smtpPlainText);
}

TCustomSmtpClient::~TCustomSmtpClient() {
  // Nothing the socket still reports may reach a client being destroyed.
  Socket.OnDnsLookupDone = nullptr;
  Socket.OnSessionConnected = nullptr;
  Socket.OnDataAvailable = nullptr;
  Socket.OnDataSent = nullptr;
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

// ---- Reply reader -------------------------------------------------------

void TCustomSmtpClient::ReceiveReplies(std::uint16_t Error) {
  // Lines taken last time leave the buffer at once, rather than one move
  // of the rest per line.
  if (ReceiveStart > 0) {
    std::memmove(ReceiveBuffer.data(), ReceiveBuffer.data() + ReceiveStart, ReceiveCount - ReceiveStart);
    ReceiveCount -= ReceiveStart;
    ReceiveStart = 0;
  }
  const int Count = Socket.Receive(ReceiveBuffer.data() + ReceiveCount, ReceiveBuffer.size() - ReceiveCount);
  if (Count <= 0) return;
  ReceiveCount += static_cast<std::size_t>(Count);

  while (ReceiveStart < ReceiveCount) {
    // The line end is looked for in every byte held: a NUL from the server
    // is part of the line, not its end.
    const std::string_view Held(ReceiveBuffer.data() + ReceiveStart, ReceiveCount - ReceiveStart);
    const std::size_t LineEnd = Held.find("\r\n");
    if (LineEnd == std::string_view::npos) {
      if (Held.size() == ReceiveBuffer.size()) DropOverlongReply();
      return;
    }
    FLastResponse.assign(Held.substr(0, LineEnd));
    // Taken before the line is handled: a handler may start anew (Connect).
    ReceiveStart += LineEnd + 2;
    if (ReceiveStart == ReceiveCount) ReceiveStart = ReceiveCount = 0;
    ++FProgressCount;
    DoResponse(FLastResponse);

    switch (FState) {
      case smtpWaitingBanner:
        if (!HandleBanner(Error)) return;
        break;
      case smtpWaitingResponse:
        if (ReplyHandler == nullptr) throw SmtpException("Program error: FNext is nil");
        (this->*ReplyHandler)();
        break;
      default:
        DisplayLastResponse();
        break;
    }
  }
}

// Returns false when the rest of the buffer is not to be read: a refused
// greeting closes the socket, and its closing completes the request.
bool TCustomSmtpClient::HandleBanner(std::uint16_t Error) {
  DisplayLastResponse();
  const ReplyCode Code = ParseReplyCode(FLastResponse);
  FStatusCode = Code.value;
  if (IsContinuationLine(FLastResponse, Code.end)) return true;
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

// A line that fills the whole buffer without a line end cannot be taken:
// rather than stall, the connection is dropped and the request fails.
void TCustomSmtpClient::DropOverlongReply() {
  ReceiveStart = ReceiveCount = 0;
  SetLocalFailure("Reply line from the server longer than " + std::to_string(ReceiveBuffer.size() - 2) +
                  " characters; connection dropped");
  Socket.Abort();
}

// ---- Command engine -----------------------------------------------------

namespace {

void CheckCommandText(std::string_view Cmd) {
  // A line break would put a second command of the caller's making on the
  // wire (a recipient "a@b\r\nRCPT TO:<c@d>").
  if (Cmd.find_first_of("\r\n") != std::string_view::npos)
    throw SmtpException("SMTP command contains a line break: refused");
}

}  // namespace

void TCustomSmtpClient::ExecCommand(TSmtpRequest RqType, const std::string& Cmd,
                                    std::initializer_list<std::int32_t> Codes, Step Continuation) {
  CheckReady();
  if (!Connected) throw SmtpException("SMTP component not connected");
  CheckCommandText(Cmd);
  if (Codes.size() > MaxExpectedCodes) throw std::logic_error("ExecCommand: more than 16 expected codes");

  if (!InSequence) RequestType = RqType;
  ExpectedCodes.fill(0);
  std::size_t Index = 0;
  for (const std::int32_t Code : Codes) ExpectedCodes[Index++] = Code;
  RequestDone = false;
  ReplyHandler = &TCustomSmtpClient::CheckReply;
  AfterCheck = Continuation;
  SetState(smtpWaitingResponse);
  SendCommand(Cmd);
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
  const ReplyCode Code = ParseReplyCode(FLastResponse);
  FStatusCode = Code.value;
  if (IsContinuationLine(FLastResponse, Code.end)) return;  // the decision waits for the last line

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

  if (Error == 0 && SequenceContinuation != nullptr) {
    if (FState != smtpAbort) SetState(smtpInternalReady);
    (this->*SequenceContinuation)();
    return;
  }

  // A failed step ends its sequence for good.
  SetState(smtpReady);
  InSequence = false;
  PendingFunctions = 0;
  SequenceContinuation = nullptr;
  FRequestError = Error;
  // OnRequestDone comes later, from the queue, never from inside a request.
  NotifyWindow.PostMessage(WM_SMTP_REQUEST_DONE, 0, Error);
}

void TCustomSmtpClient::ConnectionClosed(std::uint16_t Error) {
  Connected = false;
  DoSessionClosed(Error);
  // A request cut off before its final reply fails, even when the reply
  // compared last (354 to DATA, say) was the expected one. A failure
  // already recorded (a refused greeting) is kept.
  if (!RequestDone && FRequestResult == 0) {
    FRequestResult = platform::WSAEINTR;
    FLastResponse = "Connection closed before the final reply";
    KeepErrorMessage();
  }
  DoRequestDone(platform::WSAEINTR);
}

}  // namespace tessiva::smtp
