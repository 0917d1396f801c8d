// TSmtpCli: the client that sends a whole message, the text of MailMessage
// and the files of EmailFiles, the latter as a MIME multipart/mixed message
// with one base64 part per file. Every line is produced on demand, so a
// file is read only as far as the line being sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "smtp/custom_smtp_client.h"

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

  TSmtpAttachmentContentType OnAttachContentType;
  TSmtpAttachHeader OnAttachHeader;

  void Data() override;

 protected:
  void DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More) override;
  void DoHeaderLine(char* Msg, std::int32_t Size) override;
  virtual void DoAttachContentType(std::int32_t FileNumber, std::string& FileName, std::string& ContentType);
  virtual void DoAttachHeader(std::int32_t FileNumber, const std::string& FileName,
                              std::vector<std::string>& HdrLines);

 private:
  void PrepareBody();
  bool TakePendingLine(char* MsgLine, std::int32_t MaxLen);
  void SendAttachmentLine(char* MsgLine, bool& More);
  void StartNextAttachment(char* MsgLine);
  void CloseAttachmentQuietly();
  bool AttachOpen() const { return AttachFile.IsOpen(); }

  // Lines prepared for sending, handed out from PendingIndex on.
  std::vector<std::string> PendingLines;
  std::size_t PendingIndex = 0;
  std::size_t FileIndex = 0;
  std::string Boundary;  // empty: the message has no attachments
  platform::InputFile AttachFile;
  bool UserLinesActive = false;
  std::int32_t UserLineNumber = 0;
};

}  // namespace tessiva::smtp
