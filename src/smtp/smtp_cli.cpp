// The message body of TSmtpCli: prepared lines, the user's lines, then the
// attachments, each as a part of its own.
#include "smtp/smtp_cli.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "platform/exception.h"
#include "platform/local_time.h"
#include "smtp/base64_line.h"
#include "smtp/header_date.h"
#include "smtp/message_size.h"
#include "smtp/trim.h"

namespace tessiva::smtp {

namespace {

// The inside of a quoted parameter value: a quote or a backslash in a file
// name must not end the value or escape what follows it.
std::string QuotedParameter(const std::string& Value) {
  std::string Quoted = "\"";
  for (const char C : Value) {
    if (C == '"' || C == '\\') Quoted += '\\';
    Quoted += C;
  }
  Quoted += '"';
  return Quoted;
}

bool StartsWithNoCase(const char* Text, std::string_view Prefix) {
  for (std::size_t I = 0; I < Prefix.size(); ++I) {
    char C = Text[I];
    if (C == '\0') return false;
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Prefix[I]) return false;
  }
  return true;
}

}  // namespace

TSmtpCli::TSmtpCli(void* Owner) : TCustomSmtpClient(Owner) {}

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

void TSmtpCli::PrepareMessage() {
  PrepareBody();  // first: the header's Content-Type line names the boundary
  TCustomSmtpClient::PrepareMessage();
  MessageBytes Header;
  Header.AddLines(PreparedHeader());
  FMessageSize = Header.Bytes() + BodySize();
  FMessageIs8Bit = false;
  for (const std::string& Line : MailMessage) {
    if (HasEightBitBytes(Line)) {
      FMessageIs8Bit = true;
      break;
    }
  }
}

void TSmtpCli::PrepareBody() {
  UserLinesActive = true;
  FileIndex = 0;
  UserLineNumber = 0;
  CloseAttachmentQuietly();  // left open by a transfer that ended early
  PendingLines.clear();
  PendingIndex = 0;
  Attachments.clear();
  if (!EmailFiles.empty()) {
    Boundary = "= Multipart Boundary " + FormatBoundaryDigits(platform::Now());
    PendingLines.push_back("This is a multipart MIME message.");
    PendingLines.emplace_back();
    PendingLines.push_back("--" + Boundary);
    PendingLines.push_back(ContentTypeLine());
    PendingLines.push_back("Content-Transfer-Encoding: 7bit");
    PendingLines.emplace_back();
  } else {
    Boundary.clear();
  }
  PendingLines.insert(PendingLines.end(), MailMessage.begin(), MailMessage.end());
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
  std::string PartType = "application/octet-stream";
  const auto FileNumber = static_cast<std::int32_t>(Index);
  DoAttachContentType(FileNumber, ShownName, PartType);
  Attachment.HeaderLines = {"--" + Boundary,
                            "Content-Type: " + PartType + ";",
                            "\tname=" + QuotedParameter(ShownName),
                            "Content-Transfer-Encoding: base64",
                            "Content-Disposition: attachment;",
                            "\tfilename=" + QuotedParameter(PathName)};
  DoAttachHeader(FileNumber, ShownName, Attachment.HeaderLines);
  Attachments.push_back(std::move(Attachment));
}

// Line for line what DoGetData hands out, but the lines of OnGetData.
std::uint64_t TSmtpCli::BodySize() const {
  MessageBytes Size;
  Size.AddLines(PendingLines);  // the multipart preamble and the text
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
  return Size.Bytes();
}

void TSmtpCli::DoHeaderLine(char* Msg, std::int32_t Size) {
  if (!Boundary.empty() && StartsWithNoCase(Msg, "CONTENT-TYPE:")) {
    // Folded onto a second line, the boundary on its own.
    const std::string Multipart = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + Boundary + "\"";
    if (Multipart.size() < static_cast<std::size_t>(Size)) std::memcpy(Msg, Multipart.c_str(), Multipart.size() + 1);
  }
  TCustomSmtpClient::DoHeaderLine(Msg, Size);
}

void TSmtpCli::DoGetData(std::int32_t /*LineNum*/, char* MsgLine, std::int32_t MaxLen, bool& More) {
  if (TakePendingLine(MsgLine, MaxLen)) {
    More = true;
    return;
  }
  if (UserLinesActive) {
    ++UserLineNumber;
    TCustomSmtpClient::DoGetData(UserLineNumber, MsgLine, MaxLen, More);
    if (More) return;
    UserLinesActive = false;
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

bool TSmtpCli::MayOverrideLineHooks() const { return typeid(*this) != typeid(TSmtpCli); }

TCustomSmtpClient::BulkLines TSmtpCli::DoGetBulkData(std::span<char> Room) {
  if (!AttachOpen() || PendingIndex < PendingLines.size() || MayOverrideLineHooks()) return {};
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
