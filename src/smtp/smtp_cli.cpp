// The message body of TSmtpCli: prepared lines, the text in its transfer
// encoding, the user's lines, then the attachments, each as a part of its
// own.
#include "smtp/smtp_cli.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/exception.h"
#include "platform/local_time.h"
#include "platform/mime_types.h"
#include "smtp/base64_line.h"
#include "smtp/header_date.h"
#include "smtp/message_size.h"
#include "smtp/mime_boundary.h"
#include "smtp/mime_parameters.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I) {
    char C = Text[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Prefix[I]) return false;
  }
  return true;
}

void Append(std::vector<std::string>& Lines, std::vector<std::string> Field) {
  Lines.insert(Lines.end(), std::make_move_iterator(Field.begin()), std::make_move_iterator(Field.end()));
}

bool IsContinuation(const std::string& Line) { return !Line.empty() && (Line[0] == ' ' || Line[0] == '\t'); }

}  // namespace

TSmtpCli::TSmtpCli(void* Owner) : TCustomSmtpClient(Owner), FCliTable(this) {}

TSmtpCli::~TSmtpCli() = default;  // an attachment still open closes with AttachFile

void TSmtpCli::AssignEmailFiles(const std::vector<std::string>* List) {
  const std::vector<std::string> Given = List != nullptr ? *List : std::vector<std::string>{};
  EmailFiles.clear();
  for (const std::string& Entry : Given) {
    const std::string Name(Trim(Entry));
    if (Name.empty()) continue;
    if (!platform::FileExists(Name)) throw SmtpException("File not found '" + Name + "'");
    EmailFiles.push_back(Name);
  }
}

void TSmtpCli::DoAttachContentType(std::int32_t FileNumber, std::string& FileName, std::string& ContentType) {
  if (OnAttachContentType) OnAttachContentType(this, FileNumber, FileName, ContentType);
}

void TSmtpCli::DoAttachHeader(std::int32_t FileNumber, const std::string& FileName,
                              std::vector<std::string>& HdrLines) {
  if (OnAttachHeader) OnAttachHeader(this, FileNumber, FileName, HdrLines);
}

void TSmtpCli::PrepareMessage(bool EightBitText) {
  TCustomSmtpClient::PrepareMessage(EightBitText);  // the body first, then the header that names it
  MessageBytes Header;
  Header.AddLines(PreparedHeader());
  FMessageSize = Header.Bytes() + BodySize();
  FMessageIs8Bit = FTextEncoding == TransferEncoding::k8Bit;
}

void TSmtpCli::PrepareBody(bool EightBitText) {
  UserLinesActive = true;
  FileIndex = 0;
  UserLineNumber = 0;
  CloseAttachmentQuietly();  // left open by a transfer that ended early
  PendingLines.clear();
  PendingIndex = 0;
  Attachments.clear();
  TextLines = MailMessage;
  TextIndex = 0;
  TextEncoder = {};
  UserLine.clear();
  FTextEncoding = ChooseTransferEncoding(TextLines, EightBitText);
  if (!EmailFiles.empty()) {
    // Lengthened where a line of the text, as it goes, begins with it.
    Boundary = BoundaryNotInText("= Multipart Boundary " + FormatBoundaryDigits(MessageDate.value_or(platform::Now())), TextLines,
                                 FTextEncoding, RandomBytes());
    PendingLines.push_back("This is a multipart MIME message.");
    PendingLines.emplace_back();
    PendingLines.push_back("--" + Boundary);
    AppendTextFields(PendingLines);
    PendingLines.emplace_back();
  } else {
    Boundary.clear();
  }
  // By index: a handler asked on the way may change the list.
  for (std::size_t Index = 0; Index < EmailFiles.size(); ++Index) PrepareAttachment(Index);
}

void TSmtpCli::PrepareAttachment(std::size_t Index) {
  const std::string Path = EmailFiles[Index];
  platform::InputFile File;
  File.Open(Path);  // a file that cannot be read fails the message before anything is sent
  PreparedAttachment Attachment{Path, File.Size(), {}};
  File.Close();
  const std::string PathName = platform::ExtractFileName(Path);
  std::string ShownName = PathName;
  std::string PartType = platform::ContentTypeOfFile(PathName);
  const auto FileNumber = static_cast<std::int32_t>(Index);
  DoAttachContentType(FileNumber, ShownName, PartType);
  std::vector<std::string>& Lines = Attachment.HeaderLines;
  Lines.push_back("--" + Boundary);
  // Names that are not plain ASCII: RFC 2047 in name= for older readers,
  // RFC 2231 in filename=.
  Append(Lines, AttachmentContentTypeField(PartType, ShownName, CharSet));
  Lines.push_back("Content-Transfer-Encoding: base64");
  Append(Lines, AttachmentDispositionField(PathName, CharSet));
  DoAttachHeader(FileNumber, ShownName, Lines);
  Attachments.push_back(std::move(Attachment));
}

// Line for line what DoGetData hands out, but the lines of OnGetData.
std::uint64_t TSmtpCli::BodySize() const {
  MessageBytes Size;
  Size.AddLines(PendingLines);  // the multipart preamble and the text part's header
  std::uint64_t Bytes = Size.Bytes() + TextSize();
  Size = {};
  for (const PreparedAttachment& Attachment : Attachments) {
    Size.AddLine("");
    Size.AddLines(Attachment.HeaderLines);
    Size.AddLine("");
    Size.AddBase64Lines(Attachment.Size);
  }
  if (!Attachments.empty()) {
    Size.AddLine("");
    Size.AddLine("--" + Boundary + "--");
  }
  return Bytes + Size.Bytes();
}

std::uint64_t TSmtpCli::TextSize() const {
  std::uint64_t Bytes = 0;
  if (FTextEncoding != TransferEncoding::kQuotedPrintable) {
    for (const std::string& Line : TextLines) Bytes += Line.size() + 2;
    return Bytes;
  }
  // The encoder itself, so that the count is the lines that go.
  char Wire[kQuotedPrintableLineLength];
  QuotedPrintableLine Encoder;
  for (const std::string& Line : TextLines) {
    for (Encoder.Start(Line); !Encoder.Done();) Bytes += Encoder.Next(Wire) + 2;
  }
  return Bytes;
}

void TSmtpCli::AppendTextFields(std::vector<std::string>& Lines) const {
  Append(Lines, TextContentTypeField());
  Lines.push_back("Content-Transfer-Encoding: " + std::string(TransferEncodingName(FTextEncoding)));
}

std::vector<std::string> TSmtpCli::MultipartContentTypeField() const {
  // The boundary on a line of its own.
  return EncodeParameterField("Content-Type", "multipart/mixed", {{"boundary", Boundary}}, CharSet,
                              ParameterLayout::kLineEach);
}

void TSmtpCli::AppendContentFields(std::vector<std::string>& Lines) const {
  if (Boundary.empty()) {
    AppendTextFields(Lines);
  } else {
    Append(Lines, MultipartContentTypeField());
  }
}

void TSmtpCli::DoProcessHeader(std::vector<std::string>& HdrLines) {
  TCustomSmtpClient::DoProcessHeader(HdrLines);
  if (Boundary.empty()) return;
  const std::vector<std::string> Multipart = MultipartContentTypeField();
  for (std::size_t At = 0; At < HdrLines.size();) {
    if (!StartsWithNoCase(HdrLines[At], "CONTENT-TYPE:")) {
      ++At;
      continue;
    }
    // The field with its folded lines.
    std::size_t End = At + 1;
    while (End < HdrLines.size() && IsContinuation(HdrLines[End])) ++End;
    HdrLines.erase(HdrLines.begin() + static_cast<std::ptrdiff_t>(At), HdrLines.begin() + static_cast<std::ptrdiff_t>(End));
    HdrLines.insert(HdrLines.begin() + static_cast<std::ptrdiff_t>(At), Multipart.begin(), Multipart.end());
    At += Multipart.size();
  }
}

void TSmtpCli::DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More) {
  if (TakePendingLine(MsgLine, MaxLen)) {
    More = true;
    return;
  }
  // While a file goes out, the text and the user's lines are over: its
  // lines, nearly all of a large message, go the shortest way.
  if (!AttachOpen()) {
    if (TakeTextLine(MsgLine)) {
      CheckNotBoundary(LineNum, MsgLine);
      More = true;
      return;
    }
    if (UserLinesActive) {
      TakeUserLine(LineNum, MsgLine, MaxLen, More);
      if (More) return;
      UserLinesActive = false;
    }
  }
  try {
    if (AttachOpen()) {
      SendAttachmentLine(MsgLine, More);
      return;
    }
    if (FileIndex < Attachments.size()) {
      StartNextAttachment(MsgLine);
      More = true;
      return;
    }
  } catch (...) {
    // The transfer fails; the file is not left open behind it.
    CloseAttachmentQuietly();
    throw;
  }
  More = false;
}

bool TSmtpCli::TakePendingLine(char* MsgLine, std::int32_t MaxLen) {
  if (PendingIndex >= PendingLines.size()) return false;
  const std::string& Line = PendingLines[PendingIndex];
  if (Line.size() >= static_cast<std::size_t>(MaxLen)) {
    throw SmtpException("Message line too long (" + std::to_string(Line.size()) + " characters, at most " +
                        std::to_string(MaxLen - 1) + "): \"" + Line.substr(0, 40) + "...\"");
  }
  std::memcpy(MsgLine, Line.c_str(), Line.size() + 1);
  if (++PendingIndex == PendingLines.size()) {
    // Emptied: the lines of the next part take the room.
    PendingLines.clear();
    PendingIndex = 0;
  }
  return true;
}

bool TSmtpCli::TakeTextLine(char* MsgLine) {
  if (TextEncoder.Done()) {
    if (TextIndex >= TextLines.size()) return false;
    const std::string& Line = TextLines[TextIndex++];
    if (FTextEncoding != TransferEncoding::kQuotedPrintable) {
      // 7bit and 8bit lines hold at most 998 octets and no line break.
      std::memcpy(MsgLine, Line.c_str(), Line.size() + 1);
      return true;
    }
    TextEncoder.Start(Line);
  }
  const std::size_t Length = TextEncoder.Next(MsgLine);
  MsgLine[Length] = '\0';
  return true;
}

void TSmtpCli::TakeUserLine(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More) {
  ++UserLineNumber;
  TCustomSmtpClient::DoGetData(UserLineNumber, MsgLine, MaxLen, More);
  if (!More) return;
  if (FTextEncoding == TransferEncoding::kQuotedPrintable) {
    // The handler's line within the buffer's limit, then encoded like
    // every line of the text.
    const void* End = std::memchr(MsgLine, '\0', static_cast<std::size_t>(MaxLen));
    if (End == nullptr) {
      throw SmtpException("Message line " + std::to_string(LineNum) + " too long (more than " +
                          std::to_string(MaxLen - 1) + " characters)");
    }
    UserLine.assign(MsgLine, static_cast<std::size_t>(static_cast<const char*>(End) - MsgLine));
    TextEncoder.Start(UserLine);
    TakeTextLine(MsgLine);
  }
  CheckNotBoundary(LineNum, MsgLine);
}

// The boundary is chosen free of MailMessage; a line that a handler gives
// later could still end the text part early.
void TSmtpCli::CheckNotBoundary(std::int32_t LineNum, const char* MsgLine) const {
  if (Boundary.empty() || MsgLine[0] != '-' || MsgLine[1] != '-') return;
  if (std::strncmp(MsgLine + 2, Boundary.c_str(), Boundary.size()) == 0) {
    throw SmtpException("Message line " + std::to_string(LineNum) + " begins with the multipart boundary");
  }
}

void TSmtpCli::SendAttachmentLine(char* MsgLine, bool& More) {
  ReadBase64Line(AttachFile, MsgLine, More);
  CheckAttachmentUnchanged(More);
  if (More) return;
  // The file's last line: it goes out too, and the part is over.
  FinishAttachment();
  More = true;
}

// At its end short of the size it had, or going on past it: what went out
// so far is no longer the file, nor the size MAIL FROM stated.
void TSmtpCli::CheckAttachmentUnchanged(bool More) const {
  const PreparedAttachment& Attachment = Attachments[FileIndex];
  const std::uint64_t Read = AttachFile.Position();
  if (More ? Read >= Attachment.Size : Read != Attachment.Size)
    throw SmtpException("Attachment " + Attachment.Path + " changed while it was being sent");
}

void TSmtpCli::FinishAttachment() {
  CloseAttachment(AttachFile);
  ++FileIndex;
  if (FileIndex >= Attachments.size()) {
    PendingLines.emplace_back();
    PendingLines.push_back("--" + Boundary + "--");
  }
}

bool TSmtpCli::MakesLinesOneByOne() const {
  return OverridesClientHook(&TSmtpCli::ReadBase64Line) || FCliTable.Overridden(this, &TSmtpCli::DoGetData);
}

TCustomSmtpClient::BulkLines TSmtpCli::DoGetBulkData(std::span<char> Room) {
  if (!AttachOpen() || PendingIndex < PendingLines.size() || MakesLinesOneByOne()) return {};
  try {
    return EncodeAttachmentLines(Room);
  } catch (...) {
    CloseAttachmentQuietly();  // as after a line of its own
    throw;
  }
}

// The lines ReadBase64Line would give, many at a time: whole lines straight
// from the file's read-ahead, and the few that cross two blocks or end the
// file one by one.
TCustomSmtpClient::BulkLines TSmtpCli::EncodeAttachmentLines(std::span<char> Room) {
  const std::size_t Capacity = Room.size() / kBase64WireLineChars;
  char* Out = Room.data();
  std::size_t Lines = 0;
  while (Lines < Capacity) {
    const std::span<const unsigned char> Ahead = AttachFile.ReadAhead();
    std::size_t Whole = Ahead.size() / kBase64LineBytes;
    // The last line read ahead may be the file's last, which ends the part.
    if (Whole > 0 && Whole * kBase64LineBytes == Ahead.size()) --Whole;
    Whole = std::min(Whole, Capacity - Lines);
    if (Whole > 0) {
      Out += EncodeBase64Lines(Ahead.data(), Whole, Out);
      AttachFile.Skip(Whole * kBase64LineBytes);
      Lines += Whole;
      CheckAttachmentUnchanged(true);  // a byte is still read ahead
      continue;
    }
    unsigned char Bytes[kBase64LineBytes];
    const std::size_t Count = AttachFile.Read(Bytes, sizeof Bytes);
    Out += EncodeBase64Line(Bytes, Count, Out);
    *Out++ = '\r';
    *Out++ = '\n';
    ++Lines;
    const bool More = !AttachFile.Eof();
    CheckAttachmentUnchanged(More);
    if (!More) {
      FinishAttachment();
      break;
    }
  }
  return {static_cast<std::size_t>(Out - Room.data()), static_cast<std::int32_t>(Lines)};
}

void TSmtpCli::StartNextAttachment(char* MsgLine) {
  MsgLine[0] = '\0';  // the empty line before the part's boundary
  const PreparedAttachment& Attachment = Attachments[FileIndex];
  OpenAttachment(AttachFile, Attachment.Path);
  PendingLines.insert(PendingLines.end(), Attachment.HeaderLines.begin(), Attachment.HeaderLines.end());
  PendingLines.emplace_back();
}

void TSmtpCli::CloseAttachmentQuietly() {
  try {
    AttachFile.Close();
  } catch (const platform::Exception&) {
    // Read only: a failing close loses nothing, and the failure that got
    // us here is the one to report.
  }
}

}  // namespace tessiva::smtp
