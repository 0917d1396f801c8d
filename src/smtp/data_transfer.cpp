// The DATA request: the message header, then the line-by-line transfer,
// each line handed to the socket when the one before it has left; lines
// that nobody sees one by one go many at a time.
#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/local_time.h"
#include "smtp/base64_line.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/header_date.h"
#include "smtp/message_size.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

// A line break in a header value would add header lines of the sender's
// making, or end the header (and with a lone "." the data) early.
void CheckHeaderValue(const char* Name, const std::string& Value) {
  if (Value.find_first_of("\r\n") != std::string::npos)
    throw SmtpException(std::string("Header value ") + Name + " contains a line break: refused");
}

struct LineExtent {
  std::size_t length;  // up to the terminating zero; `limit` when there is none
  bool line_break;     // a CR or LF before the end
};

// Measures the zero-terminated text in the first `limit` bytes of `text`,
// in one pass: this runs for every line of the data.
LineExtent MeasureLine(const char* text, std::size_t limit) {
  std::size_t at = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, until a zero, a CR or an LF shows.
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at + 16 <= limit; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, zero),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
      at += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
      break;
    }
  }
#endif
  for (; at < limit; ++at) {
    if (text[at] == '\0') return {at, false};
    if (text[at] == '\r' || text[at] == '\n') break;
  }
  if (at == limit) return {limit, false};
  // A line break: the end is still wanted, for the length.
  const void* end = std::memchr(text + at, '\0', limit - at);
  return {end == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(end) - text), true};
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

TCustomSmtpClient::BulkLines TCustomSmtpClient::DoGetBulkData(std::span<char> /*Room*/) { return {}; }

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
  PrepareMessage();
  SendData();
}

void TCustomSmtpClient::PrepareMessage() {
  FMessageSize.reset();
  FMessageIs8Bit = false;
  CheckHeaderValue("HdrReplyTo", HdrReplyTo);
  CheckHeaderValue("HdrReturnPath", HdrReturnPath);
  CheckHeaderValue("HdrFrom", HdrFrom);
  CheckHeaderValue("HdrTo", HdrTo);
  CheckHeaderValue("HdrCc", HdrCc);
  CheckHeaderValue("HdrSubject", HdrSubject);
  CheckHeaderValue("HdrSender", HdrSender);
  CheckHeaderValue("CharSet", CharSet);

  BuildHeader();
  DoProcessHeader(HeaderLines);
  HeaderLines.emplace_back();  // the end of the header, whatever the handler left
  // Every line as it will go out, so that its size is known before MAIL FROM.
  for (std::size_t Index = 0; Index < HeaderLines.size(); ++Index) FinishHeaderLine(Index);
  // Without a handler the body is empty; a handler's lines are known only
  // as they come.
  if (!OnGetData) {
    MessageBytes Size;
    Size.AddLines(HeaderLines);
    FMessageSize = Size.Bytes();
  }
}

void TCustomSmtpClient::FinishHeaderLine(std::size_t Index) {
  std::string& Line = HeaderLines[Index];
  const std::string Number = std::to_string(Index + 1);
  if (Line.size() >= LineBuffer.size()) {
    throw SmtpException("Header line " + Number + " too long (" + std::to_string(Line.size()) +
                        " characters, at most " + std::to_string(LineBuffer.size() - 1) + ")");
  }
  std::memcpy(LineBuffer.data(), Line.c_str(), Line.size() + 1);
  try {
    DoHeaderLine(LineBuffer.data(), LineBufferSize);
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw SmtpException("Line " + Number + " of the message could not be produced");
  }
  const void* End = std::memchr(LineBuffer.data(), '\0', LineBuffer.size());
  if (End == nullptr) throw SmtpException("Header line " + Number + " too long after OnHeaderLine");
  Line.assign(LineBuffer.data(), static_cast<std::size_t>(static_cast<const char*>(End) - LineBuffer.data()));
  // A leading dot is doubled on the way: the line and its zero must still fit.
  if (Line.starts_with('.') && Line.size() + 1 >= LineBuffer.size())
    throw SmtpException("Header line " + Number + " too long (" + std::to_string(Line.size()) +
                        " characters and a leading dot, at most " + std::to_string(LineBuffer.size() - 2) + ")");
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
  HeaderLines.push_back(ContentTypeLine());
  HeaderLines.push_back("Date: " + FormatHeaderDate(platform::Now()));
}

// The continuation of DATA: only a 354 lets the message go.
void TCustomSmtpClient::TransferStart() {
  if (FRequestResult != 0) {
    DoRequestDone(static_cast<std::uint16_t>(FRequestResult));
    return;
  }
  // Set once for the whole transfer rather than before every line; it is
  // cleared wherever the transfer ends.
  Socket.OnDataSent = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::LineSent, error); };
  // DATA has had its reply: a reply line before the "." fails the
  // transfer (see HandleReplyLine).
  SetState(smtpInternalReady, StateNotice::Skip);
  SendNextLine();
}

// One step of the transfer: at most one line goes out, or a run of lines in
// bulk where nobody sees them one by one. A message goes whole
// or not at all: whatever fails or raises in a step, a handler of the
// client's included, drops the connection before the ".".
void TCustomSmtpClient::SendNextLine() {
  try {
    TransferNextLine();
  } catch (const std::exception& E) {
    FailTransfer(E.what());
  } catch (...) {
    FailTransfer("Line " + std::to_string(HeaderIndex + 1) + " of the message could not be produced");
  }
}

void TCustomSmtpClient::TransferNextLine() {
  if (!Connected) {
    // The closing of the connection completes the request.
    Socket.OnDataSent = nullptr;
    return;
  }

  ++HeaderIndex;
  if (static_cast<std::size_t>(HeaderIndex) < HeaderLines.size()) {
    // Prepared, so shorter than the buffer; stuffed like every line of the data.
    const std::string& Line = HeaderLines[static_cast<std::size_t>(HeaderIndex)];
    const std::size_t Stuffed = Line.starts_with('.') ? 1 : 0;
    LineBuffer[0] = '.';
    std::memcpy(LineBuffer.data() + Stuffed, Line.c_str(), Line.size() + 1);
    TransmitLineBuffer(Line.size() + Stuffed);
    return;
  }

  constexpr std::int32_t MaxBodyLen = LineBufferSize - 1;  // room for a doubled "."
  if (MoreData && TransmitBulkLines()) return;
  if (MoreData) {
    ++BodyLineNumber;
    DoGetData(BodyLineNumber, LineBuffer.data(), MaxBodyLen, MoreData);
  }

  if (MoreData) {
    const LineExtent Line = MeasureLine(LineBuffer.data(), MaxBodyLen);
    if (Line.length == MaxBodyLen) {
      FailTransfer("Message line " + std::to_string(BodyLineNumber) + " too long (more than " +
                   std::to_string(MaxBodyLen - 1) + " characters)");
      return;
    }
    // A line break inside a line would let its text end the data early.
    if (Line.line_break) {
      FailTransfer("Message line " + std::to_string(BodyLineNumber) + " contains a line break");
      return;
    }
    std::size_t Length = Line.length;
    if (LineBuffer[0] == '.') {
      std::memmove(LineBuffer.data() + 1, LineBuffer.data(), Length + 1);  // dot-stuffing
      ++Length;
    }
    TransmitLineBuffer(Length);
    return;
  }

  // What the server sent before it has the whole message cannot be the
  // reply to ".": whatever the socket holds is read first, or a reply that
  // came during the transfer would pass for the answer to the message.
  while (TransferUnderWay() && TakeReceived(0)) {
  }
  if (!TransferUnderWay()) return;  // a reply came, and ended the transfer
  // Part of a line: the "." waits for the rest of it, which ends the
  // transfer as a whole line would.
  if (Reader.HasUnread()) return;
  Socket.OnDataSent = nullptr;
  ExecCommand(rqData, ".", {250});
  AwaitReply(AwaitedReply::FinalDot);
}

void TCustomSmtpClient::TransmitLineBuffer(std::size_t Length) {
  DisplayBuffer.resize(2);  // the "> " stays
  DisplayBuffer.append(LineBuffer.data(), Length);
  DoDisplay(DisplayBuffer);
  Socket.PutDataInSendBuffer(LineBuffer.data(), Length);
  Socket.SendStr("\r\n");
}

// Lines that nobody sees one by one go out many at a time, written in
// place into the transmit buffer: one step, one notification.
bool TCustomSmtpClient::TransmitBulkLines() {
  if (OnDisplay) return false;  // it shows every line
  const std::span<char> Room = Socket.SendRoom(LineBufferSize + 2);
  if (Room.empty()) return false;
  const BulkLines Lines = DoGetBulkData(Room);
  if (Lines.Count == 0) return false;
  BodyLineNumber += Lines.Count;
  Socket.CommitSendRoom(Lines.Chars);
  Socket.SendStr({});
  return true;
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
  DropConnection();
  DoRequestDone(500);
}

}  // namespace tessiva::smtp
