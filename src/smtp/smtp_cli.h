// TSmtpCli: the client that sends a whole message, the text of MailMessage
// and the files of EmailFiles, the latter as a MIME multipart/mixed message
// with one base64 part per file. The message is prepared before MAIL FROM:
// its lines but the files' contents, and the size each file has then; the
// lines are produced on demand, so a file is read only as far as the line
// being sent. A file that has changed its size since then fails the
// transfer. MessageSize counts the header, MailMessage and the files;
// lines that an OnGetData handler adds after MailMessage are not counted.
//
// The text goes in the transfer encoding its content allows (7bit, 8bit
// where the server takes it, else quoted-printable), chosen from the lines
// of MailMessage; lines of any length go, a quoted-printable one as wire
// lines of at most 76. The lines an OnGetData handler adds after them go
// in the same encoding, each within the line buffer's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/quoted_printable.h"
#include "smtp/transfer_encoding.h"

namespace tessiva::smtp {

using TSmtpAttachmentContentType = std::function<void(TCustomSmtpClient* Sender, std::int32_t FileNumber,
                                                      std::string& FileName, std::string& ContentType)>;
using TSmtpAttachHeader = std::function<void(TCustomSmtpClient* Sender, std::int32_t FileNumber,
                                             const std::string& FileName, std::vector<std::string>& HdrLines)>;

class TSmtpCli : public TCustomSmtpClient {
 public:
  explicit TSmtpCli(void* Owner = nullptr);
  ~TSmtpCli() override;

  // Path names of the attachment files, in sending order.
  std::vector<std::string> EmailFiles;
  // The checking setter: names trimmed, blank entries dropped; a name with
  // no file behind it raises "File not found '...'" (the names before it
  // stay). No list empties EmailFiles.
  void AssignEmailFiles(const std::vector<std::string>* List);

  // Asked for each attachment, with the name its reader shows and the
  // content type its extension gives (application/octet-stream when none
  // is known); the handler may change both.
  TSmtpAttachmentContentType OnAttachContentType;
  TSmtpAttachHeader OnAttachHeader;

  // The text's transfer encoding, as the last Mail, Data or WriteMessage
  // chose it.
  TransferEncoding TextEncoding() const { return FTextEncoding; }

 protected:
  // The header, then the message's size and whether it goes 8-bit.
  void PrepareMessage(bool EightBitText) override;
  // Before the header: the text's encoding, the boundary, the lines before
  // the text, the attachments' part headers (OnAttachContentType and
  // OnAttachHeader are asked here) and the files' sizes.
  void PrepareBody(bool EightBitText) override;
  // Multipart: the Content-Type with the boundary. Single part: the
  // text's Content-Type and Content-Transfer-Encoding.
  void AppendContentFields(std::vector<std::string>& Lines) const override;
  // After the handler: in a multipart message every Content-Type field,
  // one a handler added included, becomes the multipart one.
  void DoProcessHeader(std::vector<std::string>& HdrLines) override;
  void DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More) override;
  // The attachment lines in bulk, unless the class has code of its own
  // behind a hook that makes them one by one: ReadBase64Line, or
  // DoGetData past this class's.
  BulkLines DoGetBulkData(std::span<char> Room) override;
  bool MakesLinesOneByOne() const;
  virtual void DoAttachContentType(std::int32_t FileNumber, std::string& FileName, std::string& ContentType);
  virtual void DoAttachHeader(std::int32_t FileNumber, const std::string& FileName,
                              std::vector<std::string>& HdrLines);

 private:
  struct PreparedAttachment {
    std::string Path;
    std::uint64_t Size;  // of the file when the message was prepared
    std::vector<std::string> HeaderLines;  // the part's header, without its empty line
  };

  void PrepareAttachment(std::size_t Index);
  std::uint64_t BodySize() const;
  // The text as it goes on the wire, each line with its CR LF.
  std::uint64_t TextSize() const;
  bool TakePendingLine(char* MsgLine, std::int32_t MaxLen);
  // The next wire line of the text: of a MailMessage line, or the rest of
  // a handler's line in quoted-printable.
  bool TakeTextLine(char* MsgLine);
  void TakeUserLine(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More);
  void CheckNotBoundary(std::int32_t LineNum, const char* MsgLine) const;
  std::vector<std::string> MultipartContentTypeField() const;
  void AppendTextFields(std::vector<std::string>& Lines) const;
  void SendAttachmentLine(char* MsgLine, bool& More);
  BulkLines EncodeAttachmentLines(std::span<char> Room);
  void CheckAttachmentUnchanged(bool More) const;
  void FinishAttachment();
  void StartNextAttachment(char* MsgLine);
  void CloseAttachmentQuietly();
  bool AttachOpen() const { return AttachFile.IsOpen(); }

  // Lines prepared for sending, handed out from PendingIndex on.
  std::vector<std::string> PendingLines;
  std::size_t PendingIndex = 0;
  // The text: MailMessage as it was when the message was prepared.
  std::vector<std::string> TextLines;
  std::size_t TextIndex = 0;
  TransferEncoding FTextEncoding = TransferEncoding::k7Bit;
  QuotedPrintableLine TextEncoder;  // over the text line being sent, while not Done
  std::string UserLine;             // a handler's line, while TextEncoder encodes it
  std::vector<PreparedAttachment> Attachments;
  std::size_t FileIndex = 0;  // the attachment being sent, or next
  std::string Boundary;  // empty: the message has no attachments
  platform::InputFile AttachFile;
  bool UserLinesActive = false;
  std::int32_t UserLineNumber = 0;
  // This class's own virtuals, taken while its constructor runs.
  VirtualTable FCliTable;
};

}  // namespace tessiva::smtp
