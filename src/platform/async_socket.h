// TAsyncSocket: an asynchronous TCP client socket. Every operation returns
// at once; every notification comes later through the owner thread's
// message queue, never from inside the call that caused it (the one
// exception: a lookup of a dotted address completes inside DnsLookup).
// Destroying the socket drops whatever notification is still pending and
// closes a standing connection without OnSessionClosed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/message_queue.h"
#include "platform/proxy_handshake.h"
#include "platform/tls_settings.h"

namespace tessiva::platform {

class ESocketException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ESocketException"; }
};

enum class SocketState { wsClosed, wsDnsLookup, wsConnecting, wsConnected, wsClosing };

class TAsyncSocket {
 public:
  // Each carries an error code: 0, or a socket error number (socket_errors.h).
  using Notify = std::function<void(std::uint16_t error)>;

  explicit TAsyncSocket(MessageQueue& queue = MessageQueue::Current());
  ~TAsyncSocket();
  TAsyncSocket(const TAsyncSocket&) = delete;
  TAsyncSocket& operator=(const TAsyncSocket&) = delete;

  // Host lookup, from the closed state. An empty name raises
  // ESocketException, and so does a lookup while the socket is busy. A
  // dotted IPv4 (or IPv6) address completes inside the call; a name
  // completes later through OnDnsLookupDone. A lookup may yield several
  // addresses: DnsResult is the first, and Connect to that address races
  // them all (connector.h), the families interleaved.
  void DnsLookup(const std::string& host);
  // A pending lookup then completes (later) with WSAEINTR; without one
  // nothing happens.
  void CancelDnsLookup();
  const std::string& DnsResult() const;

  // Where Connect goes. Port is a service name ("smtp") or a number.
  std::string Addr;
  std::string Proto = "tcp";
  std::string Port;
  // The local address connections are made from (BIND); empty: the
  // system's choice. Only the server's addresses of its family are tried.
  std::string BindAddress;
  // The proxy connections go through; none: straight to the server. With
  // one, DnsLookup does not resolve the server's name (the proxy does):
  // it completes later with the name itself as DnsResult. Connect then
  // connects to the proxy (its name looked up here) and opens the tunnel
  // to Addr and Port; OnSessionConnected comes once the tunnel stands (and
  // the TLS handshake through it, for ConnectTls), or with the error: a
  // PROXY_E_ number (socket_errors.h) whose reason stands in ProxyReason().
  std::optional<ProxyAddress> Proxy;
  // Why the last attempt through the proxy failed; empty otherwise.
  const std::string& ProxyReason() const;

  // Starts the connection, from the closed state; completes through
  // OnSessionConnected. Raises ESocketException when it cannot start (bad
  // address, port or protocol, wrong state). Nagle's algorithm is off: the
  // socket gathers its own writes.
  void Connect();
  // Connect, then the TLS handshake: OnSessionConnected comes once the
  // handshake has succeeded and the certificate was accepted, or with the
  // error that ended the attempt (a TLS_E_ number, socket_errors.h, whose
  // reason stands in TlsSession()); nothing is sent before. The state is
  // wsConnecting until then; Abort ends the attempt as it ends Connect's.
  void ConnectTls(const TlsSettings& tls);

  // Upgrades the standing connection to TLS (STARTTLS). What was queued
  // before goes out first, unencrypted; then the handshake. OnTlsDone
  // reports the end later, never from inside the call; while the upgrade
  // runs the state stays wsConnected, nothing can be sent (SendStr returns
  // -1) and nothing is received. A failed upgrade ends the connection:
  // OnTlsDone(error), then OnSessionClosed(error). Unencrypted bytes
  // received and not read yet, or arriving behind the request, fail it with
  // TLS_E_PLAINTEXT: they could not have come from the server it asked.
  // Raises ESocketException when not connected, or when TLS runs already.
  void StartTls(const TlsSettings& tls);

  // The TLS session of the current (or last) connection; an empty Protocol
  // when it had none. After a failed handshake, Reason says why.
  const TlsInfo& TlsSession() const;

  // The address the current (or last) connection was made to, as text
  // ("127.0.0.1", "::1"): of the names' addresses, the one that answered.
  // Empty before a connection stood.
  const std::string& PeerAddress() const;

  // Received bytes not yet taken by Receive.
  std::size_t ReceivedCount() const;

  // wsConnected while the connection stands; wsClosing after Close until
  // the peer has closed too.
  SocketState State() const;

  // Takes up to `size` received bytes; returns the count, 0 when none is
  // waiting. OnDataAvailable comes again while bytes are left after a
  // handler took some; all data comes before OnSessionClosed.
  int Receive(void* buffer, std::size_t size);

  // Queues bytes without transmitting them (dropped when not connected).
  void PutDataInSendBuffer(const void* data, std::size_t size);
  // Room at the end of the queue, for a producer that writes its bytes in
  // place rather than copying them in: at least `minimum` bytes, and
  // beyond that as many as the transmit buffer takes before it is written,
  // so that one round of writing in pieces of `minimum` fills it. Empty when
  // not connected. CommitSendRoom queues the first `count` bytes written
  // there, as PutDataInSendBuffer would; any other call on the socket in
  // between makes the room invalid.
  std::span<char> SendRoom(std::size_t minimum);
  void CommitSendRoom(std::size_t count);
  // The same for bytes that carry a secret: every copy the socket makes of
  // them is wiped once written, or when the connection ends.
  void PutSecretInSendBuffer(const void* data, std::size_t size);
  // Appends the text to the queue and transmits the queue; OnDataSent
  // follows once everything queued has been handed to the network. Returns
  // the count queued, or -1 when not connected. Data counts as handed over
  // once it sits in the socket's bounded transmit buffer (64 KiB), which is
  // written in large writes when it fills or when nothing else is ready.
  int SendStr(std::string_view text);

  // Graceful close: what is queued goes out first, then the connection
  // shuts down; OnSessionClosed(0) follows once the peer has closed too.
  // No OnDataSent comes after it. During a lookup or a connection attempt
  // it is Abort.
  void Close();
  // Closes at once, dropping what is queued: OnSessionClosed(WSAECONNABORTED)
  // follows if a connection stood. A pending lookup completes with WSAEINTR
  // as after CancelDnsLookup, a connection attempt with
  // OnSessionConnected(WSAEINTR).
  void Abort();

  // The socket's own pump: runs every message waiting in the owner
  // thread's queue. A quit message taken here is recorded (QuitReceived)
  // and does not set the application's terminate flag.
  void ProcessMessages();
  bool QuitReceived() const;

  // Writes handed to the network on the current (or last) connection; for
  // measurements.
  std::size_t WriteCount() const;
  // Of what was given to send, the bytes not yet sent: queued, and in the
  // system's send queue where it tells (send_queue.h); of a write under
  // way, only what the system holds. For a progress figure.
  std::size_t UnsentBytes() const;
  // Whether the bytes stand anywhere in the transmit buffers' room, sent
  // or not; for tests of what a secret leaves behind.
  bool TransmitBuffersHold(std::string_view bytes) const;

  // The machine's host name (at most 63 characters); raises on failure.
  static std::string LocalHostName();
  // A short English text for a socket error code.
  static std::string ErrorDesc(int code);
  // 0 when the file holds PEM CA certificates, else TLS_E_CAFILE_MISSING or
  // TLS_E_CAFILE_INVALID, with the reason in `reason` where given.
  static int CheckCaFile(const std::string& path, std::string* reason = nullptr);

  Notify OnDnsLookupDone;
  Notify OnSessionConnected;
  Notify OnDataAvailable;
  Notify OnDataSent;
  // The end of StartTls: 0 once the session is encrypted (and the
  // certificate accepted), else the error that ended the connection.
  Notify OnTlsDone;
  // Exactly once per connection, whichever side closes: 0 for an orderly
  // close, else the error that ended it.
  Notify OnSessionClosed;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessiva::platform
