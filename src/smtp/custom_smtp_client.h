// TCustomSmtpClient: an event-driven SMTP client over an asynchronous
// socket. Every request starts at once and completes later: DoRequestDone
// puts the client back to smtpReady and OnRequestDone follows from the
// thread's message queue, never from inside the request operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async_socket.h"
#include "platform/files.h"
#include "platform/hidden_window.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

enum TSmtpState : std::uint8_t {
  smtpReady,            // idle; a request may start
  smtpDnsLookup,        // the server name is being resolved
  smtpConnecting,       // the connection is being made
  smtpConnected,        // the greeting was accepted
  smtpInternalReady,    // between two steps of one request
  smtpWaitingBanner,    // connected, waiting for the greeting
  smtpWaitingResponse,  // a command was sent, waiting for its reply
  smtpAbort,            // an abort is under way
};

enum TSmtpRequest : std::uint8_t {
  rqConnect,
  rqHelo,
  rqMailFrom,
  rqVrfy,
  rqRcptTo,
  rqData,
  rqQuit,
  rqRset,
  rqOpen,
  rqMail,
};

enum TSmtpContentType : std::uint8_t { smtpHTML, smtpPlainText };

class TCustomSmtpClient;

using TSmtpDisplay = std::function<void(TCustomSmtpClient* Sender, const std::string& Msg)>;
using TSmtpGetDataEvent =
    std::function<void(TCustomSmtpClient* Sender, std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More)>;
using TSmtpHeaderLineEvent = std::function<void(TCustomSmtpClient* Sender, char* Msg, std::int32_t Size)>;
using TSmtpProcessHeaderEvent = std::function<void(TCustomSmtpClient* Sender, std::vector<std::string>& HdrLines)>;
using TSmtpRequestDone = std::function<void(TCustomSmtpClient* Sender, TSmtpRequest RqType, std::uint16_t Error)>;
using TSmtpSessionEvent = std::function<void(TCustomSmtpClient* Sender, std::uint16_t Error)>;
using TSmtpStateChange = std::function<void(TCustomSmtpClient* Sender)>;

// The message number of the posted request completion.
constexpr std::uint32_t WM_SMTP_REQUEST_DONE = platform::WM_USER + 1;

class TCustomSmtpClient {
 public:
  explicit TCustomSmtpClient(void* Owner = nullptr);
  virtual ~TCustomSmtpClient();
  TCustomSmtpClient(const TCustomSmtpClient&) = delete;
  TCustomSmtpClient& operator=(const TCustomSmtpClient&) = delete;

  // Settings.
  std::string Host;
  std::string Port = "smtp";
  std::string SignOn;    // domain for HELO; empty: the local host name
  std::string FromName;  // envelope sender
  std::vector<std::string> RcptName;
  std::vector<std::string> MailMessage;
  std::string HdrFrom;
  std::string HdrTo;  // also the argument of VRFY
  std::string HdrCc;
  std::string HdrReplyTo;
  std::string HdrReturnPath;
  std::string HdrSubject;
  std::string HdrSender;
  std::string CharSet = "iso-8859-1";
  std::int32_t Tag = 0;  // free for the user

  // What one line of the data may hold: the transfer's line buffer takes
  // 1023 characters and its zero; a body line leaves room for a doubled ".".
  static constexpr std::size_t MaxHeaderLineLength = 1023;
  static constexpr std::size_t MaxBodyLineLength = MaxHeaderLineLength - 1;

  TSmtpState State() const { return FState; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  const std::string& LastResponse() const { return FLastResponse; }
  std::int32_t StatusCode() const { return FStatusCode; }
  std::int32_t RequestResult() const { return FRequestResult; }
  // The error code the last request completed with: 0, a reply code, 500
  // for a local failure, or a socket error number (11001 name not found,
  // 10061 refused, 10004 connection closed).
  std::uint16_t RequestError() const { return FRequestError; }
  TSmtpContentType ContentType() const { return FContentType; }
  void SetContentType(TSmtpContentType Value);

  // Events; each may be left empty.
  TSmtpDisplay OnDisplay;
  TSmtpDisplay OnCommand;
  TSmtpDisplay OnResponse;
  TSmtpGetDataEvent OnGetData;
  TSmtpHeaderLineEvent OnHeaderLine;
  TSmtpProcessHeaderEvent OnProcessHeader;
  TSmtpRequestDone OnRequestDone;
  TSmtpStateChange OnStateChange;
  TSmtpSessionEvent OnSessionConnected;
  TSmtpSessionEvent OnSessionClosed;

  // Requests. Each raises SmtpException when it cannot start.
  virtual void Connect();
  virtual void Helo();
  virtual void Vrfy();
  virtual void MailFrom();
  virtual void RcptTo();
  virtual void Data();
  virtual void Quit();
  virtual void Rset();
  virtual void Abort();
  virtual void Open();  // Connect, then HELO
  virtual void Mail();  // MAIL FROM, every RCPT TO, DATA

 protected:
  // A step that runs after a reply or a completion (member of this class).
  using Step = void (TCustomSmtpClient::*)();

  virtual void DoDisplay(const std::string& Msg);
  virtual void DoCommand(const std::string& Msg);
  virtual void DoResponse(const std::string& Msg);
  virtual void DoRequestDone(std::uint16_t Error);
  virtual void DoStateChange();
  virtual void DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More);
  virtual void DoHeaderLine(char* Msg, std::int32_t Size);
  virtual void DoProcessHeader(std::vector<std::string>& HdrLines);
  virtual void DoSessionConnected(std::uint16_t Error);
  virtual void DoSessionClosed(std::uint16_t Error);
  virtual void SendCommand(const std::string& Cmd);
  // Attachment files: opened for reading, one base64 line of at most 45
  // bytes per call written into `Line` (room for 60 characters and a zero).
  virtual void OpenAttachment(platform::InputFile& File, const std::string& Path);
  virtual void ReadBase64Line(platform::InputFile& File, char* Line, bool& More);
  virtual void CloseAttachment(platform::InputFile& File);
  virtual void WindowProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);

  // Changes State; the notice is skipped only where a step passes between
  // two lines of one request.
  enum class StateNotice { Raise, Skip };
  void SetState(TSmtpState NewState, StateNotice Notice = StateNotice::Raise);
  void CheckReady() const;
  void ExecCommand(TSmtpRequest RqType, const std::string& Cmd, std::initializer_list<std::int32_t> Codes,
                   Step Continuation = nullptr);
  void KeepErrorMessage();
  void DisplayLastResponse();
  // A local failure: recorded as a 500 reply would be.
  void SetLocalFailure(const std::string& Text);

  const std::string& ContentTypeText() const { return FContentTypeText; }
  // The single-part text's header line, as the message header and the text
  // part of a multipart message carry it.
  std::string ContentTypeLine() const { return "Content-Type: " + FContentTypeText + "; charset=\"" + CharSet + "\""; }
  // Counts every reply line received and every line of the data handed to
  // the network, so that a waiter can tell a busy request from a stuck one.
  std::uint32_t ProgressCount() const { return FProgressCount; }

  platform::TAsyncSocket Socket;
  std::string FErrorMessage;
  std::int32_t FStatusCode = 0;

 private:
  enum TSmtpFct : std::uint8_t { fnNone, fnHelo, fnConnect, fnMailFrom, fnRcptTo, fnData, fnVrfy, fnQuit, fnRset };
  using TSmtpFctSet = std::uint16_t;
  static constexpr TSmtpFctSet Fct(TSmtpFct F) { return static_cast<TSmtpFctSet>(1u << F); }

  static constexpr std::size_t ReceiveBufferSize = 4096;
  static constexpr std::size_t MaxExpectedCodes = 16;
  static constexpr std::int32_t LineBufferSize = MaxHeaderLineLength + 1;

  // The reply reader and its handling of one line by state.
  void ReceiveReplies(std::uint16_t Error);
  bool HandleBanner(std::uint16_t Error);
  void CheckReply();
  void DropOverlongReply();
  void ConnectionClosed(std::uint16_t Error);

  // Connect.
  void LookupDone(std::uint16_t Error);
  void ConnectDone(std::uint16_t Error);
  std::string SocketFailureText(std::uint16_t Error) const;

  // RCPT TO, one recipient per step.
  void NextRecipient();
  void NextRecipientContinuation();

  // Sequences.
  void StartSequence(TSmtpRequest RqType, TSmtpFctSet Functions);
  void SequenceStep();

  // The data transfer, one line per step.
  void BuildHeader();
  void TransferStart();
  void SendNextLine();
  void LineSent(std::uint16_t Error);
  void TransmitLineBuffer(std::size_t Length);  // the line in LineBuffer, Length characters
  void FailTransfer(const std::string& Text);

  platform::HiddenWindow NotifyWindow;
  TSmtpState FState = smtpReady;
  std::string FLastResponse;
  std::int32_t FRequestResult = 0;
  std::uint16_t FRequestError = 0;
  TSmtpContentType FContentType = smtpHTML;
  std::string FContentTypeText;

  bool Connected = false;
  TSmtpRequest RequestType = rqConnect;
  bool RequestDone = true;
  // The reply bytes held are those from ReceiveStart to ReceiveCount.
  std::size_t ReceiveStart = 0;
  std::size_t ReceiveCount = 0;
  std::array<char, ReceiveBufferSize> ReceiveBuffer{};
  Step ReplyHandler = nullptr;
  std::array<std::int32_t, MaxExpectedCodes + 1> ExpectedCodes{};
  Step AfterCheck = nullptr;
  std::uint32_t FProgressCount = 0;

  TSmtpFctSet PendingFunctions = 0;
  bool InSequence = false;
  Step SequenceContinuation = nullptr;
  std::int32_t RecipientIndex = -1;

  std::int32_t HeaderIndex = -1;
  std::vector<std::string> HeaderLines;
  std::int32_t BodyLineNumber = 0;
  bool MoreData = false;
  std::array<char, LineBufferSize> LineBuffer{};
  std::string DisplayBuffer = "> ";  // "> " and the line, reused for every line
  std::string ResponseDisplay = "< ";  // "< " and the reply line, reused likewise
};

}  // namespace tessiva::smtp
