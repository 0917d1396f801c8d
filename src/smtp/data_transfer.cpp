// The DATA request: the message header, then the line-by-line transfer,
// each line handed to the socket when the one before it has left.
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/local_time.h"
#include "smtp/base64_line.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/header_date.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

// A line break in a header value would add header lines of the sender's
// making, or end the header (and with a lone "." the data) early.
void CheckHeaderValue(const char* Name, const std::string& Value) {
  if (Value.find_first_of("\r\n") != std::string::npos)
    throw SmtpException(std::string("Header value ") + Name + " contains a line break: refused");
}

}  // namespace

// ---- Line suppliers -----------------------------------------------------

void TCustomSmtpClient::DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More) {
  if (OnGetData) {
    OnGetData(this, LineNum, MsgLine, MaxLen, More);
  } else {
    More = false;  // no supplier: the body is empty
  }
}

void TCustomSmtpClient::DoHeaderLine(char* Msg, std::int32_t Size) {
  if (OnHeaderLine) OnHeaderLine(this, Msg, Size);
}

void TCustomSmtpClient::DoProcessHeader(std::vector<std::string>& HdrLines) {
  if (OnProcessHeader) OnProcessHeader(this, HdrLines);
}

// ---- Attachment files ---------------------------------------------------

void TCustomSmtpClient::OpenAttachment(platform::InputFile& File, const std::string& Path) { File.Open(Path); }

void TCustomSmtpClient::ReadBase64Line(platform::InputFile& File, char* Line, bool& More) {
  unsigned char Bytes[kBase64LineBytes];
  const std::size_t Count = File.Read(Bytes, sizeof Bytes);
  const std::size_t Length = EncodeBase64Line(Bytes, Count, Line);
  Line[Length] = '\0';
  More = !File.Eof();
}

void TCustomSmtpClient::CloseAttachment(platform::InputFile& File) { File.Close(); }

// ---- DATA ---------------------------------------------------------------

void TCustomSmtpClient::Data() {
  CheckHeaderValue("HdrReplyTo", HdrReplyTo);
  CheckHeaderValue("HdrReturnPath", HdrReturnPath);
  CheckHeaderValue("HdrFrom", HdrFrom);
  CheckHeaderValue("HdrTo", HdrTo);
  CheckHeaderValue("HdrCc", HdrCc);
  CheckHeaderValue("HdrSubject", HdrSubject);
  CheckHeaderValue("HdrSender", HdrSender);
  CheckHeaderValue("CharSet", CharSet);

  BodyLineNumber = 0;
  MoreData = true;
  HeaderIndex = -1;
  BuildHeader();
  DoProcessHeader(HeaderLines);
  HeaderLines.emplace_back();  // the end of the header, whatever the handler left
  ExecCommand(rqData, "DATA", {354}, &TCustomSmtpClient::TransferStart);
}

void TCustomSmtpClient::BuildHeader() {
  HeaderLines.clear();
  if (!IsBlank(HdrReplyTo)) HeaderLines.push_back("Reply-To: " + HdrReplyTo);
  if (!IsBlank(HdrReturnPath)) HeaderLines.push_back("Return-Path: " + HdrReturnPath);
  HeaderLines.push_back("From: " + HdrFrom);
  HeaderLines.push_back("To: " + HdrTo);
  if (!IsBlank(HdrCc)) HeaderLines.push_back("Cc: " + HdrCc);
  HeaderLines.push_back("Subject: " + HdrSubject);
  if (!IsBlank(HdrSender)) {
    HeaderLines.push_back("Sender: " + HdrSender);
  } else if (!IsBlank(HdrFrom)) {
    HeaderLines.push_back("Sender: " + HdrFrom);
  }
  HeaderLines.push_back("Mime-Version: 1.0");
  HeaderLines.push_back("Content-Type: " + FContentTypeText + "; charset=\"" + CharSet + "\"");
  HeaderLines.push_back("Date: " + FormatHeaderDate(platform::Now()));
}

// The continuation of DATA: only a 354 lets the message go.
void TCustomSmtpClient::TransferStart() {
  if (FRequestResult != 0) {
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  SendNextLine();
}

// One step of the transfer: at most one line goes out.
void TCustomSmtpClient::SendNextLine() {
  if (!Connected) {
    // The closing of the connection completes the request.
    Socket.OnDataSent = nullptr;
    return;
  }

  ++HeaderIndex;
  if (static_cast<std::size_t>(HeaderIndex) < HeaderLines.size()) {
    const std::string& Line = HeaderLines[static_cast<std::size_t>(HeaderIndex)];
    if (Line.size() >= LineBuffer.size()) {
      FailTransfer("Header line " + std::to_string(HeaderIndex + 1) + " too long (" + std::to_string(Line.size()) +
                   " characters, at most " + std::to_string(LineBuffer.size() - 1) + ")");
      return;
    }
    std::memcpy(LineBuffer.data(), Line.c_str(), Line.size() + 1);
    DoHeaderLine(LineBuffer.data(), LineBufferSize);
    if (std::memchr(LineBuffer.data(), '\0', LineBuffer.size()) == nullptr) {
      FailTransfer("Header line " + std::to_string(HeaderIndex + 1) + " too long after OnHeaderLine");
      return;
    }
    TransmitLineBuffer();
    return;
  }

  constexpr std::int32_t MaxBodyLen = LineBufferSize - 1;  // room for a doubled "."
  if (MoreData) {
    ++BodyLineNumber;
    try {
      DoGetData(BodyLineNumber, LineBuffer.data(), MaxBodyLen, MoreData);
    } catch (const std::exception& E) {
      // A message goes whole or not at all: no "." after a failed line.
      FailTransfer(E.what());
      return;
    } catch (...) {
      FailTransfer("Message line " + std::to_string(BodyLineNumber) + " could not be produced");
      return;
    }
  }

  if (MoreData) {
    const void* End = std::memchr(LineBuffer.data(), '\0', MaxBodyLen);
    if (End == nullptr) {
      FailTransfer("Message line " + std::to_string(BodyLineNumber) + " too long (more than " +
                   std::to_string(MaxBodyLen - 1) + " characters)");
      return;
    }
    const auto Length = static_cast<std::size_t>(static_cast<const char*>(End) - LineBuffer.data());
    // A line break inside a line would let its text end the data early.
    if (std::memchr(LineBuffer.data(), '\r', Length) != nullptr ||
        std::memchr(LineBuffer.data(), '\n', Length) != nullptr) {
      FailTransfer("Message line " + std::to_string(BodyLineNumber) + " contains a line break");
      return;
    }
    if (LineBuffer[0] == '.') {
      std::memmove(LineBuffer.data() + 1, LineBuffer.data(), Length + 1);  // dot-stuffing
    }
    TransmitLineBuffer();
    return;
  }

  Socket.OnDataSent = nullptr;
  ExecCommand(rqData, ".", {250});
}

void TCustomSmtpClient::TransmitLineBuffer() {
  const std::size_t Length = std::strlen(LineBuffer.data());
  DisplayBuffer.assign("> ");
  DisplayBuffer.append(LineBuffer.data(), Length);
  DoDisplay(DisplayBuffer);
  Socket.OnDataSent = [this](std::uint16_t error) { LineSent(error); };
  Socket.PutDataInSendBuffer(LineBuffer.data(), Length);
  Socket.SendStr("\r\n");
}

void TCustomSmtpClient::LineSent(std::uint16_t /*Error: the next step finds a lost connection*/) {
  ++FProgressCount;
  // Quietly: only the final "." must pass the engine's readiness check.
  SetState(smtpInternalReady, StateNotice::Skip);
  SendNextLine();
}

// Drops the connection without the final ".", so that the server discards
// what it has of the message, and fails the request.
void TCustomSmtpClient::FailTransfer(const std::string& Text) {
  SetLocalFailure(Text);
  Socket.OnDataSent = nullptr;
  Socket.Abort();
  DoRequestDone(500);
}

}  // namespace tessiva::smtp
