// TCustomSmtpClient: an event-driven SMTP client over an asynchronous
// socket. Every request starts at once and completes later: DoRequestDone
// puts the client back to smtpReady and OnRequestDone follows from the
// thread's message queue, never from inside the request operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async_socket.h"
#include "platform/files.h"
#include "platform/hidden_window.h"
#include "platform/local_time.h"
#include "platform/secret_string.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "smtp/capabilities.h"
#include "smtp/envelope.h"
#include "smtp/message_source.h"
#include "smtp/outcome.h"
#include "smtp/random_text.h"
#include "smtp/reply_reader.h"
#include "smtp/sasl.h"
#include "smtp/session.h"
#include "smtp/smtp_exception.h"
#include "smtp/tls_policy.h"
#include "smtp/virtual_override.h"

namespace tessiva::smtp {

enum TSmtpState : std::uint8_t {
  smtpReady,            // idle; a request may start
  smtpDnsLookup,        // the server name is being resolved
  smtpConnecting,       // the connection is being made
  smtpConnected,        // the greeting was accepted
  smtpInternalReady,    // between two steps of one request
  smtpWaitingBanner,    // connected, waiting for the greeting
  smtpWaitingResponse,  // a command was sent, waiting for its reply
  smtpTlsHandshake,     // STARTTLS was accepted; the TLS handshake runs
  smtpAbort,            // an abort is under way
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
// Takes one line of a message written out (WriteMessage), without its CR LF.
using TSmtpLineSink = std::function<void(std::string_view Line)>;
using TSmtpTlsEvent = std::function<void(TCustomSmtpClient* Sender, const platform::TlsInfo& Session)>;
// How far the data of a transfer has gone: `Sent` of `Total` bytes, both as
// MessageSize counts them (0 of 0 where the size is not known ahead).
using TSmtpProgressEvent = std::function<void(TCustomSmtpClient* Sender, std::uint64_t Sent, std::uint64_t Total)>;

// The message number of the posted request completion.
constexpr std::uint32_t WM_SMTP_REQUEST_DONE = platform::WM_USER + 1;

// How a request fails whose reply is no SMTP reply (no valid code, codes
// that differ within one reply, a reply in the middle of the message): the
// start of LastResponse and ErrorMessage, the server's line following it.
inline constexpr std::string_view kInvalidReplyFailure = "500 Invalid reply from the server: ";
// How a request fails that waited too long, or whose reply would not end.
inline constexpr std::string_view kTimeoutFailure = "426 Timeout";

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
  // Lines one reply may have; a reply that goes on past them fails as a
  // time-out, the connection dropped.
  std::size_t MaxReplyLines = 10'000;
  // Random bytes for the Message-ID and a lengthened boundary; empty, the
  // default: the system's cryptographic source.
  RandomSource Random;
  // When the message was written: its Date field and the digits of its
  // boundary. None, the default: the moment the message is prepared. A
  // job that sends the same message again sets it once.
  std::optional<platform::LocalDateTime> MessageDate;
  // How the session is encrypted: Connect with tlsImplicit, Open's
  // STARTTLS step with tlsIfOffered and tlsRequired. The certificate is
  // checked against Host.
  TSmtpTlsPolicy Tls;
  // The way to the server, for the socket: the local address to connect
  // from (empty: the system's choice) and the proxy to go through (none:
  // straight to the server). See TAsyncSocket.
  std::string BindAddress;
  std::optional<platform::ProxyAddress> Proxy;
  // Why the last attempt through the proxy failed; empty otherwise.
  const std::string& ProxyReason() const { return Socket.ProxyReason(); }

  // The login (SMTP AUTH): Open logs in when AuthUserName is not empty.
  // The user name and the password (XOAUTH2: the bearer token) are texts
  // of the program's character set; they go to the server as UTF-8.
  std::string AuthUserName;
  platform::SecretString AuthPassword;
  // None: the first of SCRAM-SHA-256, PLAIN and LOGIN that the server offers.
  std::optional<SaslMechanismId> AuthMechanism;
  // The password is an OAuth access token: OAUTHBEARER where the server
  // offers it, else XOAUTH2 (AuthMechanism is not read).
  bool AuthWithToken = false;

  // What one line of the data may hold: the transfer's line buffer takes
  // 1023 characters and its zero; a body line leaves room for a doubled ".".
  // A header line is one physical line, as the field encoder folds it.
  static constexpr std::size_t MaxHeaderLineLength = 1023;
  static constexpr std::size_t MaxBodyLineLength = MaxHeaderLineLength - 1;
  // A command line holds at most 512 octets with its CR LF (RFC 5321
  // 4.5.3.1.4); a longer one is refused before anything is sent.
  static constexpr std::size_t MaxCommandLength = kMaxCommandLength;

  TSmtpState State() const { return FState; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  const std::string& LastResponse() const { return FLastResponse; }
  std::int32_t StatusCode() const { return FStatusCode; }
  std::int32_t RequestResult() const { return FRequestResult; }
  // The error code the last request completed with: 0, a reply code, 500
  // for a local failure, or a socket error number (11001 name not found,
  // 10061 refused, 10004 connection closed).
  std::uint16_t RequestError() const { return FRequestError; }
  // Every recipient refused by the last RCPT TO, in the order sent.
  const std::vector<TRefusedRecipient>& RefusedRecipients() const { return FRefusedRecipients; }
  // Why the last Auth failed; afNone after a success, and on a new connection.
  const TAuthFailure& AuthFailure() const { return Session.AuthFailure(); }
  // How the last request ended, whatever it was: set as it completes (a
  // synchronous wait that gives up sets it too).
  const TSmtpOutcome& Outcome() const { return FOutcome; }
  // The address the connection was made to ("127.0.0.1"); empty before one.
  const std::string& PeerAddress() const { return Socket.PeerAddress(); }
  TSmtpContentType ContentType() const { return FContentType; }
  void SetContentType(TSmtpContentType Value);

  // What the server offered in its reply to EHLO on this connection; empty
  // before it, after a refused EHLO, and once the connection is new.
  const SmtpCapabilities& Capabilities() const { return Session.Capabilities(); }

  // The message that Mail (or Data) prepared last. Its size in bytes as
  // SIZE states it (message_size.h says what is counted); nullopt while
  // none is prepared, or when the body comes from OnGetData and so is not
  // known ahead.
  std::optional<std::uint64_t> MessageSize() const { return FMessageSize; }
  // Whether its text goes 8-bit (Content-Transfer-Encoding 8bit): text with
  // bytes above 127 to a server that offered 8BITMIME.
  bool MessageIs8Bit() const { return FMessageIs8Bit; }
  // What MAIL FROM declares for it: BODY=8BITMIME, when the text is 8-bit
  // and the server offers it.
  bool Declares8BitMime() const { return FMessageIs8Bit && Session.Capabilities().eight_bit_mime; }
  // The message is larger than the limit the server states: Mail fails
  // before MAIL FROM, with 552 and nothing sent.
  bool ExceedsSizeLimit() const {
    return Session.Capabilities().size_limit > 0 && FMessageSize && *FMessageSize > Session.Capabilities().size_limit;
  }

  // Whether the standing connection is encrypted, by TLS from the start or
  // by STARTTLS.
  bool Encrypted() const { return Connected && !Socket.TlsSession().Protocol.empty(); }
  // The TLS session of the current (or last) connection: what was agreed
  // and how the certificate fared; after a failed handshake, why.
  const platform::TlsInfo& TlsSession() const { return Socket.TlsSession(); }
  // Why the last Connect, StartTls or Open left the session unencrypted
  // where it was to be encrypted.
  TSmtpTlsFailure TlsFailure() const { return FTlsFailure; }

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
  // Once the session is encrypted: with TLS from the start before the
  // greeting is read, after STARTTLS before the next command.
  TSmtpTlsEvent OnTlsSession;
  // The transfer's progress: 0 of the total once the server has said 354;
  // then as the data goes, the bytes the socket and the system still hold
  // unsent not counted (where the system tells them: Linux); after the
  // final "." is handed over, every tenth of a second while the system
  // still sends; the total of the total, once, when it holds nothing more
  // or the reply to "." has come. A transfer that fails stops short of the
  // total; the request's completion tells why.
  TSmtpProgressEvent OnProgress;

  // Requests. Each raises SmtpException when it cannot start.
  virtual void Connect();
  virtual void Helo();
  // EHLO with the domain of HELO. A 250 fills Capabilities from the whole
  // reply. Any other reply fails the request; inside Open a refusal that
  // marks an old server (500, 502, 504 or 550) lets HELO follow instead.
  virtual void Ehlo();
  virtual void Vrfy();
  virtual void MailFrom();
  virtual void RcptTo();
  virtual void Data();
  virtual void Quit();
  virtual void Rset();
  // STARTTLS, 220, then the TLS handshake over the standing connection;
  // what the server offered before counts no more once it succeeds. Bytes
  // received behind the 220 end the session unsent (TLS_E_PLAINTEXT): the
  // server the session will be checked for did not send them.
  virtual void StartTls();
  virtual void Abort();
  // AUTH with the mechanism chosen among those of the last EHLO (RFC 4954),
  // through its 334 challenges to 235. Refused before anything of the
  // login is sent when the session is not encrypted and the server is not
  // on this machine, or when no fitting mechanism is offered. A challenge
  // the mechanism cannot take cancels the exchange ("*"); a SCRAM server
  // that does not prove itself fails it after 235. The console sees every
  // line the client sends in its display form, secrets as "****".
  virtual void Auth();
  // Sequences: the steps of OpenSteps and MailSteps, one after another,
  // completed once as rqOpen or rqMail. Any step that fails or raises ends
  // the sequence: the steps left are dropped, the state is smtpReady again.
  // Open connects and says EHLO, or HELO where EHLO is refused; then, as
  // Tls asks, STARTTLS and EHLO again over the encrypted session; then it
  // logs in where a user name is given. Mail prepares the message, checks
  // it against the server's SIZE limit, then sends MAIL FROM (with SIZE and
  // BODY where offered) and every RCPT TO, in one write where the server
  // offers PIPELINING, and DATA once every recipient has been answered.
  virtual void Open();
  virtual void Mail();

  // The message composed as Data would send it, but without a server:
  // every line of the data in order, as DATA carries it after the server
  // has removed the dot-stuffing, to `Sink` (the final "." is no line of
  // the message). Composed as for a server that offers no extension, so
  // 8-bit text goes quoted-printable. No event fires but those that supply
  // lines (OnProcessHeader, OnHeaderLine, OnGetData, and a TSmtpCli's for
  // its attachments). Raises
  // SmtpException when a request is running or the message cannot be
  // composed; whatever `Sink` or an attachment file raises goes on.
  void WriteMessage(const TSmtpLineSink& Sink);

 protected:
  // A request or a continuation that runs after a reply or a completion
  // (a member of this class or of a subclass, cast to this type).
  using Step = void (TCustomSmtpClient::*)();
  using StepCondition = bool (TCustomSmtpClient::*)() const;
  // One step of a sequence: Start runs when its turn comes, unless When,
  // read at that moment, says no.
  struct SequenceStep {
    Step Start;
    StepCondition When = nullptr;  // none: always
  };
  using StepList = std::vector<SequenceStep>;
  // The steps, built when the sequence starts: Connect, Ehlo, and Helo
  // if EHLO was refused, StartTls and Ehlo once more where Tls asks, Auth
  // with a user name; PrepareMail, then the envelope (MAIL FROM and RCPT TO,
  // one by one or as one pipelined group), then DATA.
  virtual StepList OpenSteps() const;
  virtual StepList MailSteps() const;
  // Raises when the client is not ready or the first step cannot start;
  // then nothing of the sequence is left behind.
  void StartSequence(TSmtpRequest RqType, StepList Steps);
  // A step that sends nothing completes with this, as a reply would.
  void CompleteLocalStep();
  // Completes the running request with `Error`, whether or not a command
  // of it waits: a step that fails without one.
  void EndRequest(std::uint16_t Error);
  // For a session that starts afresh on the same connection (after
  // STARTTLS): what the server offered before counts no more.
  void ForgetCapabilities() { Session.ForgetCapabilities(); }
  bool SpeaksHeloOnly() const { return !Session.Capabilities().extended; }
  bool Pipelines() const { return Session.Capabilities().pipelining; }
  // STARTTLS is to be sent: asked for, offered, the session plain still.
  bool WantsStartTls() const {
    return (Tls.Use == tlsIfOffered || Tls.Use == tlsRequired) && Session.Capabilities().start_tls && !Encrypted();
  }
  // The session must be encrypted before the message, and is not.
  bool LacksRequiredTls() const { return Tls.Use == tlsRequired && !Encrypted(); }
  // The session was encrypted on this connection by STARTTLS.
  bool UpgradedByStartTls() const { return Tls.Use != tlsImplicit && Encrypted(); }
  // Ends Open where the session is plain and must not be (tlsfNotOffered).
  void RefuseUnencrypted();

  // Builds the message ahead of MAIL FROM: checks the header values,
  // prepares the body (PrepareBody), builds the header, runs
  // OnProcessHeader and each line through OnHeaderLine, and records the
  // message's size and whether it is 8-bit. `EightBitText`: the text may go
  // as it is, 8-bit (the server offered 8BITMIME). Raises when the message
  // cannot be sent. A subclass that adds a body extends it.
  virtual void PrepareMessage(bool EightBitText);
  // The body's part of it, before the header is built; here nothing.
  virtual void PrepareBody(bool EightBitText);
  // The header as it goes out, its empty last line included.
  const std::vector<std::string>& PreparedHeader() const { return HeaderLines; }
  std::optional<std::uint64_t> FMessageSize;
  bool FMessageIs8Bit = false;

  virtual void DoDisplay(const std::string& Msg);
  virtual void DoCommand(const std::string& Msg);
  virtual void DoResponse(const std::string& Msg);
  virtual void DoRequestDone(std::uint16_t Error);
  virtual void DoStateChange();
  virtual void DoGetData(std::int32_t LineNum, char* MsgLine, std::int32_t MaxLen, bool& More);
  // Body lines many at a time, where no line hook of the class's own makes
  // them one by one: whole lines, each ready for the wire (with its CR LF,
  // dot-stuffed where it must be), written into `Room`, which holds at
  // least one line of the longest kind. Asked before each body line that
  // has room for it; nothing written (the default) lets DoGetData supply
  // the next. A display of the lines (OnDisplay, DoDisplay) still sees each.
  struct BulkLines {
    std::size_t Chars = 0;
    std::int32_t Count = 0;
  };
  virtual BulkLines DoGetBulkData(std::span<char> Room);
  virtual void DoHeaderLine(char* Msg, std::int32_t Size);
  virtual void DoProcessHeader(std::vector<std::string>& HdrLines);
  // The fields that say what the body is, in the header after
  // Mime-Version: here the single-part text's Content-Type.
  virtual void AppendContentFields(std::vector<std::string>& Lines) const;
  virtual void DoSessionConnected(std::uint16_t Error);
  virtual void DoSessionClosed(std::uint16_t Error);
  virtual void DoTlsSession();
  virtual void SendCommand(const std::string& Cmd);
  // The mechanism for the login; a subclass may fix what the system would
  // choose (a test, SCRAM's client nonce).
  virtual std::unique_ptr<SaslMechanism> NewSaslMechanism(SaslMechanismId Id, std::string_view UserName,
                                                          platform::SecretString Secret);
  bool LogsIn() const { return !AuthUserName.empty(); }
  // Attachment files: opened for reading, one base64 line of at most 45
  // bytes per call written into `Line` (room for 60 characters and a zero).
  virtual void OpenAttachment(platform::InputFile& File, const std::string& Path);
  virtual void ReadBase64Line(platform::InputFile& File, char* Line, bool& More);
  virtual void CloseAttachment(platform::InputFile& File);
  virtual void WindowProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);

  const RandomSource& RandomBytes() const;

  // Changes State; the notice is skipped only where a step passes between
  // two lines of one request.
  enum class StateNotice { Raise, Skip };
  void SetState(TSmtpState NewState, StateNotice Notice = StateNotice::Raise);
  void CheckReady() const;
  // A single command as a request of its own: accepted by one of `Codes`,
  // none given: by any reply below 500.
  void RunCommand(TSmtpRequest RqType, const std::string& Cmd, std::vector<std::int32_t> Codes);
  // A command may go: the client ready and connected.
  void CheckCanSend() const;
  // The running request (or step) waits for the reply to its command.
  void BeginCommand(TSmtpRequest RqType);
  void KeepErrorMessage();
  void DisplayLastResponse();
  // A local failure: recorded as a 500 reply would be.
  void SetLocalFailure(const std::string& Text);
  // Closes at once: the connection counts as gone from here on.
  void DropConnection();
  // What ends the running request, where the reply code alone does not
  // tell: the first noted for a request holds.
  void NoteFailure(TSmtpOutcomeKind Kind, std::uint16_t SocketError = 0);
  // For a wait that gives up on the running request: aborts it, and ends
  // it as timed out ("426 Timeout") or interrupted, whatever completes
  // later.
  void GiveUp(TSmtpOutcomeKind Kind);
  // For a request that could not start: a local failure, ErrorMessage as
  // it was.
  void NotStarted();

  const std::string& ContentTypeText() const { return FContentTypeText; }
  // The text's Content-Type field, as the header of a single-part message
  // and the text part of a multipart message carry it.
  std::vector<std::string> TextContentTypeField() const;
  // Counts every piece of a reply received (a line that comes slowly is
  // progress too), every piece of the data handed to the network, and,
  // after the final ".", what the system sends on of it (where it tells),
  // so that a waiter can tell a busy request from a stuck one.
  std::uint32_t ProgressCount() const { return FProgressCount; }
  // The reply the client waits for, and the tick count at which it began to
  // wait (the command sent, the connection made): a waiter bounds how long
  // one reply may take, however steadily its lines come. None while no
  // command or greeting waits for its reply (during the transfer, say).
  enum class AwaitedReply : std::uint8_t { None, Command, FinalDot };
  AwaitedReply Awaiting() const;
  std::uint32_t AwaitingSince() const { return FAwaitingSince; }
  // The tick count the waits are measured in: the system's, unless a
  // source is set (a synchronous client's clock).
  std::uint32_t TickCount() const { return FTickSource ? FTickSource() : platform::GetTickCount(); }
  std::function<std::uint32_t()> FTickSource;

  // Whether this object's class has code of its own behind a virtual of
  // TCustomSmtpClient: a class derived from it, or a subclass of that.
  template <class Member>
  bool OverridesClientHook(Member Hook) const {
    return FClientTable.Overridden(this, Hook);
  }
  // The data of the transfer under way (or the last), for a look at how
  // it went; none before the first.
  const MessageSource* DataSource() const { return Source ? &*Source : nullptr; }
  // The message composed as WriteMessage composes it, and a source over
  // its data from the first byte, its lines shown nowhere. Raises as
  // WriteMessage does.
  MessageSource& OpenMessageSource();

  platform::TAsyncSocket Socket;

 private:
  std::string FErrorMessage;
  std::int32_t FStatusCode = 0;
  static constexpr std::int32_t LineBufferSize = MaxHeaderLineLength + 1;

  // Every notification of the socket comes through here. Whatever a step
  // or a handler raises while a request runs ends that request, failed
  // with the exception's text; with no request running it goes on to the
  // caller of the pump.
  using Notification = void (TCustomSmtpClient::*)(std::uint16_t Error);
  void Notify(Notification Handler, std::uint16_t Error);
  bool RequestRunning() const { return !RequestDone || InSequence(); }
  void FailRunningRequest(const std::string& Text);

  // The received bytes go to the reader; each line is handled by state.
  void ReceiveReplies(std::uint16_t Error);
  // One reader's room of what the socket holds, and every whole line in
  // it. False when nothing came, or when the lines are not to be read on.
  bool TakeReceived(std::uint16_t Error);
  bool HandleReplyLine(std::uint16_t Error);
  // The driver: a line of a reply the session awaits, and what the
  // session asks for then. False when the rest is not to be read.
  bool TakeSessionLine(std::uint16_t Error);
  bool RunSessionActions(SessionActions Actions, std::uint16_t Error = 0);
  // A refusal the session reports: the first decides the outcome.
  void NoteOutcome(SessionAction& Refusal);
  // A command line out; `Last`: the write goes, else it waits for more.
  void SendLine(const std::string& Cmd, bool Last);
  void DropUnreadableReply(const std::string& Text);
  // A reply that is no answer (LastResponse): no reply code, or a reply
  // during the transfer. The connection is dropped, without the final "."
  // of a transfer, and the request running fails.
  void RejectInvalidReply();
  void RejectStrayReply();
  void FailEndlessReply();
  void DropAndFail(std::uint16_t Error);
  void ConnectionClosed(std::uint16_t Error);

  // The reply just taken refused the step: it decides the request's
  // outcome unless a refusal came before it.
  void NoteRefusal();
  // The outcome of the request completing with `Error`.
  void CompleteOutcome(std::uint16_t Error);
  // Connect.
  void LookupDone(std::uint16_t Error);
  void ConnectDone(std::uint16_t Error);
  std::string SocketFailureText(std::uint16_t Error) const;

  // STARTTLS.
  platform::TlsSettings SocketTlsSettings() const;
  void UpgradeDone(std::uint16_t Error);

  // The name given in HELO and EHLO, and the right-hand side of the
  // Message-ID.
  std::string HeloDomain() const;

  // The Mail sequence's own steps.
  void PrepareMail();
  std::string MailFromCommand() const;  // with the parameters the message needs
  void SendData();
  // The transfer's counters back at the first line of the data.
  void RewindData();

  // The envelope, MAIL FROM first where the message has one: its
  // commands in groups (all at once where the server pipelines), each
  // reply taken in order by the exchange, which decides.
  void SendEnvelope();
  void StartEnvelope(std::optional<std::string> MailFrom, bool Pipelined);
  // Bytes beyond the group's replies: a reply before its command was sent.
  void RejectEarlyReply();


  // The sequence's walker: starts the next step whose condition holds, or
  // completes the sequence when none is left.
  bool InSequence() const { return !SequenceSteps.empty(); }
  void RunNextStep();
  void AbandonSequence();

  // The data transfer, one line per step.
  void BuildHeader();
  // The next line of the data into LineBuffer, as it stands before
  // dot-stuffing: its length, or nothing when the data is over. Raises
  // SmtpException for a line that cannot go out.
  std::optional<std::size_t> NextDataLine();
  // The client as the message source sees it: the lines of the data, and
  // the display of each where a handler or an override shows them.
  class DataLines final : public MessageLines {
   public:
    explicit DataLines(TCustomSmtpClient& Client) : Client(Client) {}
    char* NextLine(std::size_t& Length) override;
    LinesInBulk NextLinesInBulk(std::span<char> Room) override;
    bool ShowsLines() const override;
    void ShowLine(std::string_view Line) override;

    bool Shown = true;  // WriteMessage shows nothing

   private:
    TCustomSmtpClient& Client;
  };
  // A source over the lines from the first: for the transfer, and, its
  // lines shown nowhere, for WriteMessage.
  void StartSource(bool Shown);
  void ReportProgress();
  // After the ".": the progress until the system has sent everything.
  void FollowSendQueue();
  void CompleteProgress();
  // DATA's 354 came: the message goes out.
  void TransferStart();
  // The socket's data-sent notification drives the transfer, and is set
  // for exactly as long as the transfer runs.
  bool TransferUnderWay() const { return Socket.OnDataSent != nullptr; }
  void SendNextLine();
  void TransferNextLine();
  void LineSent(std::uint16_t Error);
  void FinishHeaderLine(std::size_t Index);  // through OnHeaderLine, checked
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
  ReplyReader Reader;
  std::uint32_t FProgressCount = 0;
  // What the state's wait is for, and since when; set as the wait begins.
  void AwaitReply(AwaitedReply Kind);
  AwaitedReply FAwaiting = AwaitedReply::None;
  std::uint32_t FAwaitingSince = 0;

  // The running sequence: its steps, kept until it completes, and the
  // first not yet started.
  StepList SequenceSteps;
  std::size_t NextStep = 0;

  std::vector<TRefusedRecipient> FRefusedRecipients;

  // The dialogue with the server, as far as it speaks it.
  SmtpSession Session;

  // The outcome of the last request, and what is known of the running
  // one's (its Kind ocSent until a failure is noted; the refusal that
  // decides), and the step under way.
  TSmtpOutcome FOutcome;
  TSmtpOutcome FPending;
  TSmtpRequest FStep = rqConnect;


  TSmtpTlsFailure FTlsFailure = tlsfNone;

  std::int32_t HeaderIndex = -1;
  std::vector<std::string> HeaderLines;
  std::int32_t BodyLineNumber = 0;
  bool MoreData = false;
  std::array<char, LineBufferSize> LineBuffer{};
  std::string DisplayBuffer = "> ";  // "> " and the line, reused for every line
  DataLines Lines{*this};
  std::optional<MessageSource> Source;
  // This class's own virtuals, taken while its constructor runs.
  VirtualTable FClientTable;
  // Reads the system's send queue after the "."; made for the first
  // transfer that needs it.
  std::unique_ptr<platform::Timer> ProgressTimer;
  std::size_t LeftUnsent = 0;  // at the timer's last look
  bool ProgressComplete = false;
  std::string ResponseDisplay = "< ";  // "< " and the reply line, reused likewise
};

}  // namespace tessiva::smtp
