#include "platform/async_socket.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/ascii.h"
#include "platform/connector.h"
#include "platform/proxy_transport.h"
#include "platform/send_queue.h"
#include "platform/socket_buffers.h"
#include "platform/socket_errors.h"
#include "platform/tls_upgrade.h"
#include "platform/transport.h"

namespace tessiva::platform {

namespace {

using tcp = asio::ip::tcp;

// OnDataSent calls within one queue message, so that other messages get
// their turn while a producer keeps sending.
constexpr int kDataSentRounds = 1024;

std::uint16_t ErrorNumber(const std::error_code& ec) { return static_cast<std::uint16_t>(ToSocketError(ec)); }

}  // namespace

// The socket's state and its notifications, joining the connector, the
// buffers and the TLS upgrade to the transport of the connection.
// Shared with every operation under way and every message posted; those
// find `owner` null once the socket is destroyed and then do nothing.
// Messages and completions that belong to one connection carry its
// `connection_id` and are stale once it changed.
struct TAsyncSocket::Impl : std::enable_shared_from_this<TAsyncSocket::Impl> {
  // The receive direction of a standing connection.
  enum class Receiving {
    kReading,
    kFull,    // Receive starts reading again
    kPaused,  // for the TLS upgrade, whose session reads on
    kEnded,
  };

  Impl(TAsyncSocket& owner, MessageQueue& queue)
      : owner(&owner), queue(queue), context(queue.Context()), connector(context) {}

  // ---- state ----

  void SetState(SocketState next) { state = next; }
  bool Open() const { return state == SocketState::wsConnected || state == SocketState::wsClosing; }

  // Every notification goes through the queue, never from inside the call
  // that caused it.
  // A notification still on its way when the next lookup or connection
  // starts belongs to the one before and is dropped: it must not complete
  // the new one.
  void Post(Notify TAsyncSocket::*event, std::uint16_t error) {
    asio::post(context, [weak = weak_from_this(), event, error, operation = operation_id] {
      auto self = weak.lock();
      if (!self || !self->owner || operation != self->operation_id) return;
      auto handler = self->owner->*event;  // the handler may reassign the event or destroy the socket
      if (handler) handler(error);
    });
  }

  // ---- lookup ----

  void DnsLookup(const std::string& host) {
    if (host.empty()) throw ESocketException("DNS lookup: no host name given");
    if (state != SocketState::wsClosed) throw ESocketException("DNS lookup: socket is busy");
    ++operation_id;
    if (owner->Proxy) {
      // The proxy resolves the name; its own name is looked up by Connect.
      proxied_host = host;
      SetState(SocketState::wsDnsLookup);
      asio::post(context, [weak = weak_from_this(), operation = operation_id] {
        auto self = weak.lock();
        if (!self || operation != self->operation_id || self->state != SocketState::wsDnsLookup) return;
        self->SetState(SocketState::wsClosed);
        self->Post(&TAsyncSocket::OnDnsLookupDone, 0);
      });
      return;
    }
    proxied_host.clear();
    const bool numeric = connector.Lookup(host, [self = shared_from_this()](std::uint16_t error) {
      self->SetState(SocketState::wsClosed);
      self->Post(&TAsyncSocket::OnDnsLookupDone, error);
    });
    if (numeric) {
      auto self = shared_from_this();  // the handler may destroy the socket
      auto handler = owner->OnDnsLookupDone;
      if (handler) handler(0);
      return;
    }
    SetState(SocketState::wsDnsLookup);
  }

  void CancelLookup() {
    if (state != SocketState::wsDnsLookup) return;
    ++operation_id;  // a lookup left to the proxy ends here too
    connector.CancelLookup();
    SetState(SocketState::wsClosed);
    Post(&TAsyncSocket::OnDnsLookupDone, WSAEINTR);
  }

  // ---- connection ----

  void Connect(std::optional<TlsSettings> tls) {
    if (state != SocketState::wsClosed) throw ESocketException("Connect: socket is busy");
    if (!EqualsNoCaseAscii(owner->Proto, "tcp")) throw ESocketException("Unsupported protocol \"" + owner->Proto + "\"");
    const std::uint16_t port = Connector::PortNumber(owner->Port, context);
    proxy = owner->Proxy;
    std::vector<tcp::endpoint> endpoints;
    if (proxy) {
      if (owner->Addr.empty()) throw ESocketException("Connect: no server given");
      target_host = owner->Addr;
      target_port = port;
    } else {
      endpoints = connector.Endpoints(owner->Addr, port);
    }
    std::optional<asio::ip::address> local;
    if (!owner->BindAddress.empty()) {
      std::error_code bad;
      local = asio::ip::make_address(owner->BindAddress, bad);
      if (bad) throw ESocketException("Invalid local address \"" + owner->BindAddress + "\"");
    }
    connector.SetLocalAddress(local);
    ++operation_id;
    ++connection_id;
    peer_address.clear();
    proxy_reason.clear();
    implicit_tls = std::move(tls);
    tls_info = {};
    if (implicit_tls && implicit_tls->Verify && !implicit_tls->CaFile.empty()) {
      // A CA file that cannot serve ends the attempt before any connection.
      if (const int error = CheckCaFile(implicit_tls->CaFile, &tls_info.Reason)) {
        Post(&TAsyncSocket::OnSessionConnected, static_cast<std::uint16_t>(error));
        return;
      }
    }
    SetState(SocketState::wsConnecting);
    if (!proxy) {
      ConnectTo(std::move(endpoints));
      return;
    }
    const auto proxy_found = [self = shared_from_this(), id = connection_id](std::uint16_t error) {
      if (id != self->connection_id) return;  // aborted meanwhile
      if (error) return self->ProxyFailed(PROXY_E_UNREACHABLE, "the proxy's name: " + SocketErrorDesc(error));
      self->ConnectTo(self->connector.Endpoints(self->connector.Result(), self->proxy->port));
    };
    if (connector.Lookup(proxy->host, proxy_found)) proxy_found(0);
  }

  void ConnectTo(std::vector<tcp::endpoint> endpoints) {
    connector.Connect(std::move(endpoints), [self = shared_from_this(), id = connection_id](
                                                const std::error_code& ec, tcp::socket socket,
                                                const asio::ip::address& address) {
      self->Connected(id, ec, std::move(socket), address);
    });
  }

  void ProxyFailed(int error, std::string reason) {
    proxy_reason = std::move(reason);
    SetState(SocketState::wsClosed);
    Post(&TAsyncSocket::OnSessionConnected, static_cast<std::uint16_t>(error));
  }

  void Connected(std::uint64_t id, const std::error_code& ec, tcp::socket socket, const asio::ip::address& address) {
    if (id != connection_id) return;  // aborted meanwhile
    if (ec && proxy) {
      ProxyFailed(PROXY_E_UNREACHABLE, "the connection to the proxy: " + SocketErrorDesc(ErrorNumber(ec)));
      return;
    }
    if (ec) {
      SetState(SocketState::wsClosed);
      Post(&TAsyncSocket::OnSessionConnected, ErrorNumber(ec));
      return;
    }
    peer_address = address.to_string();
    native_socket = static_cast<std::intptr_t>(socket.native_handle());
    std::shared_ptr<Transport> plain = MakeTcpTransport(std::move(socket));
    if (proxy) {
      tunnelling = plain;
      AsyncOpenTunnel(std::move(plain), MakeProxyHandshake(*proxy, target_host, target_port),
                      [self = shared_from_this(), id = connection_id](const std::error_code& ec,
                                                                      std::shared_ptr<Transport> tunnel,
                                                                      const std::string& reason) {
                        self->TunnelOpened(id, ec, std::move(tunnel), reason);
                      });
      return;
    }
    Established(std::move(plain));
  }

  void TunnelOpened(std::uint64_t id, const std::error_code& ec, std::shared_ptr<Transport> tunnel,
                    const std::string& reason) {
    if (id != connection_id) return;  // aborted meanwhile
    std::shared_ptr<Transport> lower = std::move(tunnelling);
    if (ec) {
      lower->Close(true);
      const int error = ToSocketError(ec);
      if (error >= PROXY_E_TARGET_UNREACHABLE && error <= PROXY_E_UNREACHABLE) {
        ProxyFailed(error, reason);
      } else {
        ProxyFailed(PROXY_E_UNREACHABLE, "the connection to the proxy: " + SocketErrorDesc(error));
      }
      return;
    }
    Established(std::move(tunnel));
  }

  // The connection to the server stands, straight or through the proxy.
  void Established(std::shared_ptr<Transport> plain) {
    if (implicit_tls) {
      handshaking = MakeTlsTransport(std::move(plain), *implicit_tls);
      handshaking->AsyncHandshake([self = shared_from_this(), id = connection_id](const std::error_code& ec) {
        self->ImplicitHandshakeDone(id, ec);
      });
      return;
    }
    transport = std::move(plain);
    StartSession();
    Post(&TAsyncSocket::OnSessionConnected, 0);
    StartRead();
  }

  // A TLS session from the start: the connection stands once it is agreed.
  void ImplicitHandshakeDone(std::uint64_t id, const std::error_code& ec) {
    if (id != connection_id) return;  // aborted meanwhile
    std::shared_ptr<TlsTransport> session = std::move(handshaking);
    tls_info = session->Info();
    if (ec) {
      session->Close(true);
      SetState(SocketState::wsClosed);
      Post(&TAsyncSocket::OnSessionConnected, ErrorNumber(ec));
      return;
    }
    transport = std::move(session);
    StartSession();
    Post(&TAsyncSocket::OnSessionConnected, 0);
    StartRead();
  }

  // ---- upgrade to TLS ----

  void StartTls(const TlsSettings& tls) {
    if (state != SocketState::wsConnected) throw ESocketException("StartTls: not connected");
    if (upgrade.Running() || !tls_info.Protocol.empty()) throw ESocketException("StartTls: TLS runs already");
    tls_info = {};
    if (TlsUpgrade::Failure failure = upgrade.Begin(tls, rx.Held(), receiving == Receiving::kEnded)) {
      FailUpgrade(std::move(failure));
      return;
    }
    StartWrite();
    ContinueUpgrade();
  }

  // Called whenever an unencrypted write or the read ends: once none is
  // under way, the TLS session takes the plain transport over.
  void ContinueUpgrade() {
    switch (upgrade.Continue(tx.Writing() || tx.Queued(), receiving == Receiving::kReading)) {
      case TlsUpgrade::Next::kWait:
        return;
      case TlsUpgrade::Next::kCancelRead:
        transport->Cancel();
        return;
      case TlsUpgrade::Next::kHandshake:
        break;
    }
    std::shared_ptr<TlsTransport> session = upgrade.StartHandshake(transport);
    transport = session;
    session->AsyncHandshake([self = shared_from_this(), session, id = connection_id](const std::error_code& ec) {
      self->UpgradeHandshakeDone(id, *session, ec);
    });
  }

  void UpgradeHandshakeDone(std::uint64_t id, const TlsTransport& session, const std::error_code& ec) {
    if (id != connection_id) return;  // aborted meanwhile
    tls_info = session.Info();
    if (ec) {
      EndSession(ErrorNumber(ec), true);
      return;
    }
    upgrade.End();
    Post(&TAsyncSocket::OnTlsDone, 0);
    StartRead();
    if (data_sent_owed && !data_sent_queued) PostDataSent();
  }

  // Nothing goes over a connection whose upgrade failed.
  void FailUpgrade(TlsUpgrade::Failure failure) {
    tls_info.Reason = std::move(failure.reason);
    EndSession(failure.error, true);
  }

  void StartSession() {
    rx.Start();
    receiving = Receiving::kReading;
    end_error = 0;
    data_notice_queued = false;
    tx.Start();
    data_sent_owed = false;
    data_sent_queued = false;
    write_count = 0;
    upgrade.End();
    SetState(SocketState::wsConnected);
  }

  // The one way a standing connection ends: OnSessionClosed once.
  void EndSession(std::uint16_t error, bool reset) {
    if (!Open()) return;
    ++connection_id;
    if (upgrade.Running()) {
      upgrade.End();
      Post(&TAsyncSocket::OnTlsDone, error);
    }
    transport->Close(reset);
    transport.reset();
    rx.Clear();
    tx.Clear();
    data_sent_owed = false;
    SetState(SocketState::wsClosed);
    Post(&TAsyncSocket::OnSessionClosed, error);
  }

  void Close() {
    if (upgrade.Running()) {
      Abort();  // half a handshake hands nothing over
      return;
    }
    switch (state) {
      case SocketState::wsDnsLookup:
      case SocketState::wsConnecting:
        Abort();  // nothing to hand over yet
        return;
      case SocketState::wsConnected:
        SetState(SocketState::wsClosing);
        data_sent_owed = false;
        if (!tx.Writing()) {
          if (!tx.Queued()) {
            Drained();
          } else {
            StartWrite();
          }
        }
        return;
      case SocketState::wsClosing:
      case SocketState::wsClosed:
        return;
    }
  }

  // Closing, and everything queued is written: end our sending and wait
  // for the peer's end, or end at once if that came already.
  void Drained() {
    if (receiving == Receiving::kEnded) {
      // A data notice still under way ends the session after the data.
      if (rx.Held() == 0 && !data_notice_queued) EndSession(end_error, false);
      return;
    }
    transport->AsyncShutdownSend([self = shared_from_this(), id = connection_id](const std::error_code& ec) {
      if (id == self->connection_id && ec) self->EndSession(ErrorNumber(ec), false);
    });
  }

  void Abort() {
    switch (state) {
      case SocketState::wsDnsLookup:
        CancelLookup();
        return;
      case SocketState::wsConnecting: {
        ++connection_id;
        connector.CancelLookup();
        connector.CancelConnect();
        if (tunnelling) tunnelling->Close(true);
        tunnelling.reset();
        if (handshaking) handshaking->Close(true);
        handshaking.reset();
        SetState(SocketState::wsClosed);
        Post(&TAsyncSocket::OnSessionConnected, WSAEINTR);
        return;
      }
      case SocketState::wsConnected:
      case SocketState::wsClosing:
        EndSession(WSAECONNABORTED, true);
        return;
      case SocketState::wsClosed:
        return;
    }
  }

  // Destruction: everything under way is cancelled, nothing is reported.
  void Detach() {
    owner = nullptr;
    connector.CancelLookup();
    ++connection_id;
    connector.CancelConnect();
    if (tunnelling) tunnelling->Close(false);
    tunnelling.reset();
    if (handshaking) handshaking->Close(false);
    handshaking.reset();
    if (transport) transport->Close(false);
    transport.reset();
  }

  // ---- receiving ----

  void StartRead() {
    const asio::mutable_buffer room = rx.Room();
    if (room.size() == 0) {
      receiving = Receiving::kFull;  // Receive starts reading again
      return;
    }
    receiving = Receiving::kReading;
    transport->AsyncReadSome(room, [self = shared_from_this(), id = connection_id](const std::error_code& ec,
                                                                                   std::size_t n) {
      self->ReadDone(id, ec, n);
    });
  }

  void ReadDone(std::uint64_t id, const std::error_code& ec, std::size_t n) {
    if (id != connection_id) return;
    rx.Added(n);
    if (upgrade.Waiting()) {
      if (TlsUpgrade::Failure failure = upgrade.PlainReadEnded(ec, n)) {
        FailUpgrade(std::move(failure));
      } else {
        receiving = Receiving::kPaused;
        ContinueUpgrade();
      }
      return;
    }
    if (ec) {
      receiving = Receiving::kEnded;
      end_error = ec == asio::error::eof ? 0 : ErrorNumber(ec);
      // What arrived before the end goes to the reader first.
      if (data_notice_queued) return;
      if (rx.Held() > 0) {
        PostDataAvailable();
        return;
      }
      EndSession(end_error, false);
      return;
    }
    if (!data_notice_queued) PostDataAvailable();
    StartRead();
  }

  void PostDataAvailable() {
    data_notice_queued = true;
    asio::post(context, [weak = weak_from_this(), id = connection_id] {
      if (auto self = weak.lock()) self->DeliverDataAvailable(id);
    });
  }

  void DeliverDataAvailable(std::uint64_t id) {
    if (id != connection_id || !owner) return;
    data_notice_queued = false;
    const std::uint64_t taken_before = rx.Taken();
    if (rx.Held() > 0) {
      auto handler = owner->OnDataAvailable;
      if (handler) handler(0);
      if (!owner || id != connection_id) return;  // destroyed, aborted or ended meanwhile
    }
    if (data_notice_queued) return;
    if (rx.Held() > 0 && rx.Taken() != taken_before) {
      PostDataAvailable();
      return;
    }
    // A reader that took nothing waits for more data; after the end there is none.
    if (receiving == Receiving::kEnded) EndSession(end_error, false);
  }

  int Receive(void* buffer, std::size_t size) {
    if (upgrade.Running()) return 0;
    const std::size_t n = rx.Take(buffer, std::min(size, static_cast<std::size_t>(INT_MAX)));
    if (n == 0) return 0;
    if (receiving == Receiving::kFull && Open()) StartRead();
    return static_cast<int>(n);
  }

  // ---- sending ----

  bool CanSend() const { return state == SocketState::wsConnected && !upgrade.Running(); }

  void Append(const void* data, std::size_t size, bool secret = false) {
    if (!CanSend()) return;  // nothing could carry them
    tx.Append(data, size, secret);
    if (tx.Full()) StartWrite();
  }

  std::span<char> SendRoom(std::size_t minimum) {
    if (!CanSend()) return {};
    return tx.Room(minimum);
  }

  void CommitSendRoom(std::size_t count) {
    if (!CanSend() || count == 0) return;
    tx.Commit(count);
    if (tx.Full()) StartWrite();
  }

  int SendStr(std::string_view text) {
    if (!CanSend()) return -1;
    Append(text.data(), text.size());
    data_sent_owed = true;
    if (!data_sent_queued && tx.HasRoom()) PostDataSent();
    return static_cast<int>(std::min(text.size(), static_cast<std::size_t>(INT_MAX)));
  }

  void PostDataSent() {
    data_sent_queued = true;
    asio::post(context, [weak = weak_from_this(), id = connection_id] {
      if (auto self = weak.lock()) self->DeliverDataSent(id);
    });
  }

  // Calls OnDataSent while the handler keeps sending and the buffer has
  // room: the handler's SendStr returns first, so it is never re-entered.
  void DeliverDataSent(std::uint64_t id) {
    if (id != connection_id) return;
    for (int round = 0; round < kDataSentRounds && owner && id == connection_id && CanSend() && data_sent_owed &&
                        tx.HasRoom();
         ++round) {
      data_sent_owed = false;
      auto handler = owner->OnDataSent;  // the handler may reassign it or destroy the socket
      try {
        if (handler) handler(0);
      } catch (...) {
        // The exception goes on to the pump's caller; what is queued still
        // goes out, and later sends are notified again.
        data_sent_queued = false;
        if (owner && id == connection_id && CanSend()) StartWrite();
        throw;
      }
    }
    if (!owner || id != connection_id) return;
    data_sent_queued = false;
    // Closing: Close drains the buffer. Upgrading: the upgrade's end
    // brings the notice again.
    if (!CanSend()) return;
    if (data_sent_owed) {
      if (tx.HasRoom()) PostDataSent();  // rounds used up: the rest of the queue first
      // Otherwise a write is under way, and its end brings the notification.
      return;
    }
    StartWrite();  // the producer waits for something else: send what has gathered
  }

  void StartWrite() {
    const asio::const_buffer bytes = tx.StartWrite();
    if (bytes.size() == 0) return;
    ++write_count;
    transport->AsyncWrite(bytes, [self = shared_from_this(), id = connection_id](const std::error_code& ec,
                                                                                 std::size_t) {
      self->WriteDone(id, ec);
    });
  }

  void WriteDone(std::uint64_t id, const std::error_code& ec) {
    if (id != connection_id) return;
    if (ec) {
      EndSession(ErrorNumber(ec), false);
      return;
    }
    tx.Written();
    if (upgrade.Waiting()) {
      StartWrite();  // what was queued before the request
      ContinueUpgrade();
      return;
    }
    if (state == SocketState::wsClosing) {
      if (!tx.Queued()) {
        Drained();
      } else {
        StartWrite();
      }
      return;
    }
    // While a data-sent notice is on its way the producer is still adding
    // lines; that notice writes when it finds the producer idle.
    const bool producer_idle = !data_sent_owed && !data_sent_queued;
    if (tx.Full() || producer_idle) StartWrite();
    if (data_sent_owed && !data_sent_queued && tx.HasRoom()) PostDataSent();
  }

  TAsyncSocket* owner;
  MessageQueue& queue;
  asio::io_context& context;
  SocketState state = SocketState::wsClosed;
  bool quit_received = false;

  Connector connector;
  std::uint64_t connection_id = 0;
  std::uint64_t operation_id = 0;  // advanced by every lookup and connection
  std::string peer_address;        // of the address that answered
  std::intptr_t native_socket = -1;  // the connection's, beneath any TLS layer
  std::optional<TlsSettings> implicit_tls;    // of the connection attempt
  std::shared_ptr<TlsTransport> handshaking;  // implicit TLS, before the connection stands
  std::optional<ProxyAddress> proxy;          // of the connection attempt
  std::string proxied_host;                   // the name a lookup left to the proxy
  std::string target_host;                    // where the proxy connects to
  std::uint16_t target_port = 0;
  std::shared_ptr<Transport> tunnelling;      // to the proxy, before the tunnel stands
  std::string proxy_reason;
  std::shared_ptr<Transport> transport;
  TlsInfo tls_info;
  TlsUpgrade upgrade;

  Receiving receiving = Receiving::kReading;
  std::uint16_t end_error = 0;  // of the receive direction, once kEnded
  ReceiveBuffer rx;
  bool data_notice_queued = false;

  TransmitBuffer tx;
  bool data_sent_owed = false;
  bool data_sent_queued = false;
  std::size_t write_count = 0;
};

TAsyncSocket::TAsyncSocket(MessageQueue& queue) : impl_(std::make_shared<Impl>(*this, queue)) {}

TAsyncSocket::~TAsyncSocket() { impl_->Detach(); }

void TAsyncSocket::DnsLookup(const std::string& host) { impl_->DnsLookup(host); }
void TAsyncSocket::CancelDnsLookup() { impl_->CancelLookup(); }
const std::string& TAsyncSocket::DnsResult() const {
  return Proxy ? impl_->proxied_host : impl_->connector.Result();
}
const std::string& TAsyncSocket::ProxyReason() const { return impl_->proxy_reason; }
void TAsyncSocket::Connect() { impl_->Connect(std::nullopt); }
void TAsyncSocket::ConnectTls(const TlsSettings& tls) { impl_->Connect(tls); }
void TAsyncSocket::StartTls(const TlsSettings& tls) { impl_->StartTls(tls); }
const TlsInfo& TAsyncSocket::TlsSession() const { return impl_->tls_info; }
const std::string& TAsyncSocket::PeerAddress() const { return impl_->peer_address; }
std::size_t TAsyncSocket::ReceivedCount() const { return impl_->rx.Held(); }
SocketState TAsyncSocket::State() const { return impl_->state; }
int TAsyncSocket::Receive(void* buffer, std::size_t size) { return impl_->Receive(buffer, size); }
void TAsyncSocket::PutDataInSendBuffer(const void* data, std::size_t size) { impl_->Append(data, size); }
std::span<char> TAsyncSocket::SendRoom(std::size_t minimum) { return impl_->SendRoom(minimum); }
void TAsyncSocket::CommitSendRoom(std::size_t count) { impl_->CommitSendRoom(count); }
void TAsyncSocket::PutSecretInSendBuffer(const void* data, std::size_t size) { impl_->Append(data, size, true); }
int TAsyncSocket::SendStr(std::string_view text) { return impl_->SendStr(text); }
void TAsyncSocket::Close() { impl_->Close(); }
void TAsyncSocket::Abort() { impl_->Abort(); }
bool TAsyncSocket::QuitReceived() const { return impl_->quit_received; }
std::size_t TAsyncSocket::WriteCount() const { return impl_->write_count; }
std::size_t TAsyncSocket::UnsentBytes() const {
  if (impl_->state != SocketState::wsConnected) return 0;
  // A write under way has handed part of its buffer to the system already,
  // which counts it in its queue: the buffer itself is left out, at the
  // cost of what the system has not yet taken of it.
  return impl_->tx.QueuedSize() + UnsentInSendQueue(impl_->native_socket);
}
bool TAsyncSocket::TransmitBuffersHold(std::string_view bytes) const {
  return impl_->tx.Holds(bytes);
}
std::string TAsyncSocket::ErrorDesc(int code) { return SocketErrorDesc(code); }
int TAsyncSocket::CheckCaFile(const std::string& path, std::string* reason) {
  return platform::CheckCaFile(path, reason);
}

void TAsyncSocket::ProcessMessages() {
  // A message may destroy this socket; the state stays for the record.
  std::shared_ptr<Impl> impl = impl_;
  impl->queue.ProcessMessages();
  if (impl->queue.TakeQuit()) impl->quit_received = true;
}

}  // namespace tessiva::platform
