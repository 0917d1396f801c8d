// The DATA request: the message header, then the transfer, the message
// source's bytes handed to the socket a transmit buffer at a time, each
// when the one before it has left; and the same bytes written out as lines
// without a server.
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/crypto.h"
#include "platform/local_time.h"
#include "smtp/base64_line.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/header_date.h"
#include "smtp/header_field.h"
#include "smtp/message_id.h"
#include "smtp/message_size.h"
#include "smtp/mime_parameters.h"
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

void Append(std::vector<std::string>& Lines, std::vector<std::string> Field) {
  Lines.insert(Lines.end(), std::make_move_iterator(Field.begin()), std::make_move_iterator(Field.end()));
}

const RandomSource kSystemRandom = [](unsigned char* Bytes, std::size_t Count) {
  platform::FillRandom({Bytes, Count});
};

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
  Session.ForgetMessage();
  PrepareMessage(Session.Capabilities().eight_bit_mime);
  SendData();
}

MessageSource& TCustomSmtpClient::OpenMessageSource() {
  // The lines come from the transfer's own state: not while it is in use.
  if (RequestRunning() || FState != smtpReady) throw SmtpException("SMTP component not ready");
  PrepareMessage(false);
  RewindData();
  StartSource(false);
  return *Source;
}

void TCustomSmtpClient::WriteMessage(const TSmtpLineSink& Sink) {
  OpenMessageSource();
  // The wire's bytes, taken back apart into lines: no line holds a CR or
  // an LF of its own, and a leading "." is the stuffing's.
  std::string Chunk(64 * 1024, '\0');
  std::string Carry;  // a line that the chunk before began
  for (;;) {
    const std::size_t Count = Source->Fill(Chunk);
    std::string_view Rest(Chunk.data(), Count);
    for (std::size_t End; (End = Rest.find('\n')) != std::string_view::npos; Rest.remove_prefix(End + 1)) {
      std::string_view Line = Rest.substr(0, End);
      if (!Carry.empty()) {
        Carry.append(Line);
        Line = Carry;
      }
      if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
      if (!Line.empty() && Line.front() == '.') Line.remove_prefix(1);
      Sink(Line);
      Carry.clear();
    }
    Carry.append(Rest);
    if (Source->Finished()) break;
  }
}

void TCustomSmtpClient::StartSource(bool Shown) {
  Lines.Shown = Shown;
  Source.reset();
  Source.emplace(Lines);
}

char* TCustomSmtpClient::DataLines::NextLine(std::size_t& Length) {
  const std::optional<std::size_t> Line = Client.NextDataLine();
  if (!Line) return nullptr;
  Length = *Line;
  return Client.LineBuffer.data();
}

// Past the header, lines that no hook makes one by one go many at a time.
LinesInBulk TCustomSmtpClient::DataLines::NextLinesInBulk(std::span<char> Room) {
  if (!Client.MoreData || Client.HeaderIndex + 1 < static_cast<std::int32_t>(Client.HeaderLines.size())) return {};
  const BulkLines Bulk = Client.DoGetBulkData(Room);
  Client.BodyLineNumber += Bulk.Count;
  return {Bulk.Chars, Bulk.Count};
}

bool TCustomSmtpClient::DataLines::ShowsLines() const {
  return Shown && (Client.OnDisplay || Client.OverridesClientHook(&TCustomSmtpClient::DoDisplay));
}

void TCustomSmtpClient::DataLines::ShowLine(std::string_view Line) {
  Client.DisplayBuffer.resize(2);  // the "> " stays
  Client.DisplayBuffer.append(Line);
  Client.DoDisplay(Client.DisplayBuffer);
}

void TCustomSmtpClient::RewindData() {
  BodyLineNumber = 0;
  MoreData = true;
  HeaderIndex = -1;
}

void TCustomSmtpClient::PrepareMessage(bool EightBitText) {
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

  PrepareBody(EightBitText);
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
  // A header line is one physical line: a break inside would add lines of
  // a handler's making, or end the header early.
  if (Line.find_first_of("\r\n") != std::string::npos)
    throw SmtpException("Header line " + Number + " contains a line break");
  // A leading dot is doubled on the way: the line and its zero must still fit.
  if (Line.starts_with('.') && Line.size() + 1 >= LineBuffer.size())
    throw SmtpException("Header line " + Number + " too long (" + std::to_string(Line.size()) +
                        " characters and a leading dot, at most " + std::to_string(LineBuffer.size() - 2) + ")");
}

void TCustomSmtpClient::PrepareBody(bool /*EightBitText: the body is the handler's*/) {}

// Every field through the encoder: physical lines, folded, with encoded
// words where a value is not plain ASCII.
void TCustomSmtpClient::BuildHeader() {
  HeaderLines.clear();
  const auto Add = [this](std::string_view Name, std::string_view Value) {
    Append(HeaderLines, EncodeHeaderField(Name, Value, CharSet));
  };
  if (!IsBlank(HdrReplyTo)) Add("Reply-To", HdrReplyTo);
  if (!IsBlank(HdrReturnPath)) Add("Return-Path", HdrReturnPath);
  Add("From", HdrFrom);
  Add("To", HdrTo);
  if (!IsBlank(HdrCc)) Add("Cc", HdrCc);
  Add("Subject", HdrSubject);
  if (!IsBlank(HdrSender)) {
    Add("Sender", HdrSender);
  } else if (!IsBlank(HdrFrom)) {
    Add("Sender", HdrFrom);
  }
  Add("Mime-Version", "1.0");
  AppendContentFields(HeaderLines);
  Add("Date", FormatHeaderDate(MessageDate.value_or(platform::Now())));
  Add("Message-ID", MakeMessageId(HeloDomain(), RandomBytes()));
}

void TCustomSmtpClient::AppendContentFields(std::vector<std::string>& Lines) const {
  Append(Lines, TextContentTypeField());
}

std::vector<std::string> TCustomSmtpClient::TextContentTypeField() const {
  return EncodeParameterField("Content-Type", FContentTypeText, {{"charset", CharSet}}, CharSet,
                              ParameterLayout::kSameLine);
}

const RandomSource& TCustomSmtpClient::RandomBytes() const { return Random ? Random : kSystemRandom; }

void TCustomSmtpClient::TransferStart() {
  // Set once for the whole transfer rather than before every piece; it is
  // cleared wherever the transfer ends.
  Socket.OnDataSent = [this](std::uint16_t error) { Notify(&TCustomSmtpClient::LineSent, error); };
  // DATA has had its reply: a reply line before the "." fails the
  // transfer (see HandleReplyLine).
  SetState(smtpInternalReady, StateNotice::Skip);
  StartSource(true);
  ReportProgress();
  SendNextLine();
}

// One step of the transfer: the source fills what the transmit buffer has
// room for. A message goes whole or not at all: whatever fails or raises
// in a step, a handler of the client's included, drops the connection
// before the ".".
void TCustomSmtpClient::SendNextLine() {
  try {
    TransferNextLine();
  } catch (const std::exception& E) {
    FailTransfer(E.what());
  } catch (...) {
    // Header lines and body lines counted as one.
    const std::int32_t Line = std::min(HeaderIndex + 1, static_cast<std::int32_t>(HeaderLines.size())) + BodyLineNumber;
    FailTransfer("Line " + std::to_string(Line) + " of the message could not be produced");
  }
}

void TCustomSmtpClient::TransferNextLine() {
  if (!Connected) {
    // The closing of the connection completes the request.
    Socket.OnDataSent = nullptr;
    return;
  }
  if (!Source->Finished()) {
    // Written in place: the socket's room stays valid while only the
    // source's suppliers and hooks run (one that drops the connection
    // leaves nothing to commit).
    const std::span<char> Room = Socket.SendRoom(MessageLines::kBulkRoom);
    if (Room.empty()) return;  // nothing can carry it; the closing ends the request
    const std::size_t Count = Source->Fill(Room);
    if (!Connected) {
      Socket.OnDataSent = nullptr;
      return;
    }
    if (Count > 0) {
      Socket.CommitSendRoom(Count);
      Socket.SendStr({});
      ReportProgress();
      return;
    }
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
  CheckCanSend();
  SessionActions Actions = Session.MessageSent();
  BeginCommand(rqData);
  RunSessionActions(std::move(Actions));
  AwaitReply(AwaitedReply::FinalDot);
  FollowSendQueue();
}

// The bytes the source has handed out, less what the socket and the system
// beneath it still hold; short of the total until the whole has left.
void TCustomSmtpClient::ReportProgress() {
  if (!OnProgress) return;
  const std::uint64_t Total = FMessageSize.value_or(0);
  std::uint64_t Sent = Source->MessageBytes();
  const std::uint64_t Unsent = Socket.UnsentBytes();
  Sent = Sent > Unsent ? Sent - Unsent : 0;
  if (Total > 0 && Sent >= Total) Sent = Total - 1;
  OnProgress(this, Sent, Total);
}

// The "." is handed over; the system may still hold much of the data (a
// slow link, a server that reads slowly), for longer than a waiter allows
// a request to make no progress. Read every tenth of a second until it
// holds nothing more or the reply comes, what leaves counts as progress,
// and goes to OnProgress.
void TCustomSmtpClient::FollowSendQueue() {
  ProgressComplete = false;
  LeftUnsent = Socket.UnsentBytes();
  if (LeftUnsent == 0) {
    CompleteProgress();
    return;
  }
  ReportProgress();
  if (!ProgressTimer) {
    ProgressTimer = std::make_unique<platform::Timer>();
    ProgressTimer->SetInterval(100);
    ProgressTimer->OnTimer = [this] {
      if (Awaiting() != AwaitedReply::FinalDot) {
        ProgressTimer->SetEnabled(false);  // the transfer failed meanwhile
        return;
      }
      const std::size_t Unsent = Socket.UnsentBytes();
      if (Unsent < LeftUnsent) ++FProgressCount;
      LeftUnsent = Unsent;
      if (Unsent == 0) {
        CompleteProgress();
      } else {
        ReportProgress();
      }
    };
  }
  ProgressTimer->SetEnabled(true);
}

void TCustomSmtpClient::CompleteProgress() {
  if (ProgressTimer) ProgressTimer->SetEnabled(false);
  if (ProgressComplete || !OnProgress) return;
  ProgressComplete = true;
  const std::uint64_t Total = FMessageSize.value_or(Source->MessageBytes());
  OnProgress(this, Total, Total);
}

std::optional<std::size_t> TCustomSmtpClient::NextDataLine() {
  const auto HeaderCount = static_cast<std::int32_t>(HeaderLines.size());
  if (HeaderIndex + 1 < HeaderCount) {
    // Prepared, through OnHeaderLine and checked, so shorter than the buffer.
    ++HeaderIndex;
    const std::string& Line = HeaderLines[static_cast<std::size_t>(HeaderIndex)];
    std::memcpy(LineBuffer.data(), Line.c_str(), Line.size() + 1);
    return Line.size();
  }
  HeaderIndex = HeaderCount;  // past the header, and no further

  constexpr std::int32_t MaxBodyLen = LineBufferSize - 1;  // room for a doubled "."
  if (MoreData) {
    ++BodyLineNumber;
    DoGetData(BodyLineNumber, LineBuffer.data(), MaxBodyLen, MoreData);
  }
  if (!MoreData) return std::nullopt;

  const LineExtent Line = MeasureLine(LineBuffer.data(), MaxBodyLen);
  if (Line.length == MaxBodyLen) {
    throw SmtpException("Message line " + std::to_string(BodyLineNumber) + " too long (more than " +
                        std::to_string(MaxBodyLen - 1) + " characters)");
  }
  // A line break inside a line would let its text end the data early.
  if (Line.line_break) throw SmtpException("Message line " + std::to_string(BodyLineNumber) + " contains a line break");
  return Line.length;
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
