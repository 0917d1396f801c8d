#include "platform/async_socket.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/crypto.h"
#include "platform/port_text.h"
#include "platform/send_queue.h"
#include "platform/socket_errors.h"
#include "platform/transport.h"

namespace tessiva::platform {

namespace {

using tcp = asio::ip::tcp;

// Data given to the socket counts as handed to the network while no more
// than this waits in the transmit buffer; beyond it OnDataSent waits for
// the writes. One more buffer of this size may be on its way.
constexpr std::size_t kTransmitLimit = 64 * 1024;
// Held beyond the limit from the start, so that the room asked of SendRoom
// rarely grows the buffers.
constexpr std::size_t kRoomReserve = 4 * 1024;
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// Below this much free room behind the held bytes, they move to the front.
constexpr std::size_t kReceiveCompactBelow = 4 * 1024;
// OnDataSent calls within one queue message, so that other messages get
// their turn while a producer keeps sending.
constexpr int kDataSentRounds = 1024;

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Mail ports for a system whose service database lacks them.
struct KnownService {
  std::string_view name;
  std::uint16_t port;
};
constexpr KnownService kKnownServices[] = {
    {"smtp", 25}, {"submission", 587}, {"submissions", 465}, {"smtps", 465}};

std::uint16_t PortNumber(const std::string& port, asio::io_context& context) {
  if (port.empty()) throw ESocketException("No port given");
  const PortText parsed = ParsePortText(port);
  if (!parsed.valid) throw ESocketException("Invalid port \"" + port + "\"");
  if (parsed.number != 0) return parsed.number;
  // Service names are looked up as the system lists them, in lower case.
  const std::string name = Lower(port);
  tcp::resolver resolver(context);
  std::error_code ec;
  const auto results = resolver.resolve("", name, tcp::resolver::passive, ec);
  if (!ec && !results.empty()) return results.begin()->endpoint().port();
  for (const KnownService& known : kKnownServices) {
    if (name == known.name) return known.port;
  }
  throw ESocketException("Unknown service \"" + port + "\"");
}

std::uint16_t ErrorNumber(const std::error_code& ec) { return static_cast<std::uint16_t>(ToSocketError(ec)); }

// Bytes gathered for one write. Appending is a copy and nothing else: no
// bytes are initialised first, and the room, once grown, stays. Bytes that
// carry a secret are overwritten whenever the buffer lets them go.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        size_(std::exchange(other.size_, 0)),
        room_(std::exchange(other.room_, 0)),
        holds_secret_(std::exchange(other.holds_secret_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      size_ = std::exchange(other.size_, 0);
      room_ = std::exchange(other.room_, 0);
      holds_secret_ = std::exchange(other.holds_secret_, false);
    }
    return *this;
  }
  ~ByteBuffer() { clear(); }

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    if (holds_secret_) {
      WipeSecret(bytes_.get(), size_);
      holds_secret_ = false;
    }
    size_ = 0;
  }

  void reserve(std::size_t room) {
    if (room <= room_) return;
    auto grown = std::make_unique_for_overwrite<char[]>(room);
    if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
    if (holds_secret_) WipeSecret(bytes_.get(), size_);
    bytes_ = std::move(grown);
    room_ = room;
  }

  // Anywhere in the room, also past the bytes held now.
  bool holds(std::string_view bytes) const {
    return room_ > 0 && std::string_view(bytes_.get(), room_).find(bytes) != std::string_view::npos;
  }

  void append(const void* data, std::size_t size, bool secret = false) {
    if (size == 0) return;  // `data` may then be null
    std::memcpy(make_room(size), data, size);
    size_ += size;
    holds_secret_ = holds_secret_ || secret;
  }

  // Room for at least `size` more bytes behind the held ones; commit(n)
  // keeps the first n written there.
  char* make_room(std::size_t size) {
    if (size > room_ - size_) reserve(std::max(room_ * 2, size_ + size));
    return bytes_.get() + size_;
  }
  void commit(std::size_t size) { size_ += std::min(size, room_ - size_); }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  bool holds_secret_ = false;
};

}  // namespace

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
  // A TLS upgrade of a standing connection: waiting for the unencrypted
  // writes and the read to end, then the handshake.
  enum class Upgrade { kNone, kWaiting, kHandshake };

  Impl(TAsyncSocket& owner, MessageQueue& queue)
      : owner(&owner), queue(queue), context(queue.Context()), resolver(context), connecting(context) {}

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
    addresses.clear();
    dns_result.clear();
    std::error_code not_numeric;
    const asio::ip::address address = asio::ip::make_address(host, not_numeric);
    if (!not_numeric) {
      addresses.push_back(address);
      dns_result = address.to_string();
      auto self = shared_from_this();  // the handler may destroy the socket
      auto handler = owner->OnDnsLookupDone;
      if (handler) handler(0);
      return;
    }
    SetState(SocketState::wsDnsLookup);
    // No filter on configured addresses: a loopback name keeps both families.
    resolver.async_resolve(host, "", tcp::resolver::flags(),
                           [self = shared_from_this(), id = ++lookup_id](const std::error_code& ec,
                                                                         const tcp::resolver::results_type& results) {
                             self->LookupDone(id, ec, results);
                           });
  }

  void LookupDone(std::uint64_t id, const std::error_code& ec, const tcp::resolver::results_type& results) {
    if (id != lookup_id) return;  // cancelled; that was reported already
    SetState(SocketState::wsClosed);
    std::uint16_t error = ErrorNumber(ec);
    if (!ec) {
      for (const auto& entry : results) {
        const asio::ip::address address = entry.endpoint().address();
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
      }
      if (addresses.empty()) {
        error = WSANO_DATA;
      } else {
        dns_result = addresses.front().to_string();
      }
    }
    Post(&TAsyncSocket::OnDnsLookupDone, error);
  }

  void CancelLookup() {
    if (state != SocketState::wsDnsLookup) return;
    ++lookup_id;
    resolver.cancel();
    SetState(SocketState::wsClosed);
    Post(&TAsyncSocket::OnDnsLookupDone, WSAEINTR);
  }

  // ---- connection ----

  void Connect(std::optional<TlsSettings> tls) {
    if (state != SocketState::wsClosed) throw ESocketException("Connect: socket is busy");
    if (Lower(owner->Proto) != "tcp") throw ESocketException("Unsupported protocol \"" + owner->Proto + "\"");
    const std::uint16_t port = PortNumber(owner->Port, context);
    candidates.clear();
    if (!addresses.empty() && owner->Addr == dns_result) {
      for (const asio::ip::address& address : addresses) candidates.emplace_back(address, port);
    } else {
      std::error_code ec;
      const asio::ip::address address = asio::ip::make_address(owner->Addr, ec);
      if (ec) throw ESocketException("Invalid address \"" + owner->Addr + "\"");
      candidates.emplace_back(address, port);
    }
    ++operation_id;
    ++connection_id;
    candidate = 0;
    peer_address.clear();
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
    TryCandidate();
  }

  void TryCandidate() {
    const tcp::endpoint& endpoint = candidates[candidate];
    auto done = [self = shared_from_this(), id = connection_id](const std::error_code& ec) {
      self->CandidateDone(id, ec);
    };
    std::error_code ec;
    connecting.open(endpoint.protocol(), ec);
    if (ec) {
      asio::post(context, [done, ec] { done(ec); });
      return;
    }
    connecting.async_connect(endpoint, done);
  }

  void CandidateDone(std::uint64_t id, const std::error_code& ec) {
    if (id != connection_id) return;  // aborted meanwhile
    if (ec) {
      std::error_code ignored;  // the attempt is given up anyway
      connecting.close(ignored);
      if (++candidate < candidates.size()) {
        TryCandidate();
        return;
      }
      SetState(SocketState::wsClosed);
      Post(&TAsyncSocket::OnSessionConnected, ErrorNumber(ec));
      return;
    }
    peer_address = candidates[candidate].address().to_string();
    native_socket = static_cast<std::intptr_t>(connecting.native_handle());
    std::error_code ignored;  // with Nagle's algorithm on it is only slower
    connecting.set_option(tcp::no_delay(true), ignored);
    if (implicit_tls) {
      handshaking = MakeTlsTransport(std::move(connecting), *implicit_tls);
      handshaking->AsyncHandshake([self = shared_from_this(), id = connection_id](const std::error_code& ec) {
        self->ImplicitHandshakeDone(id, ec);
      });
      return;
    }
    transport = MakeTcpTransport(std::move(connecting));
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
    if (upgrade != Upgrade::kNone || !tls_info.Protocol.empty()) throw ESocketException("StartTls: TLS runs already");
    upgrade = Upgrade::kWaiting;
    upgrade_settings = tls;
    tls_info = {};
    if (Held() > 0) {
      FailUpgrade(TLS_E_PLAINTEXT, "unencrypted data received behind the request to start TLS");
      return;
    }
    if (tls.Verify && !tls.CaFile.empty()) {
      std::string reason;
      if (const int error = CheckCaFile(tls.CaFile, &reason)) {
        FailUpgrade(static_cast<std::uint16_t>(error), reason);
        return;
      }
    }
    if (receiving == Receiving::kEnded) {
      FailUpgrade(WSAECONNRESET, "connection closed before the TLS handshake");
      return;
    }
    StartWrite();
    ContinueUpgrade();
  }

  // Called whenever an unencrypted write or the read ends: once none is
  // under way, the TLS session takes the socket over.
  void ContinueUpgrade() {
    if (upgrade != Upgrade::kWaiting || !writing.empty() || !filling.empty()) return;
    if (receiving == Receiving::kReading) {
      // Cancelling before the writes end would cut them off.
      if (!read_cancelled) transport->Cancel();
      read_cancelled = true;
      return;
    }
    std::shared_ptr<TlsTransport> session = MakeTlsTransport(transport->ReleaseSocket(), upgrade_settings);
    transport = session;
    upgrade = Upgrade::kHandshake;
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
    upgrade = Upgrade::kNone;
    Post(&TAsyncSocket::OnTlsDone, 0);
    StartRead();
    if (data_sent_owed && !data_sent_queued) PostDataSent();
  }

  // Nothing goes over a connection whose upgrade failed.
  void FailUpgrade(std::uint16_t error, std::string reason) {
    tls_info.Reason = std::move(reason);
    EndSession(error, true);
  }

  void StartSession() {
    if (!rx) rx = std::make_unique<char[]>(kReceiveBufferSize);
    rx_begin = rx_end = 0;
    receiving = Receiving::kReading;
    end_error = 0;
    data_notice_queued = false;
    filling.clear();
    writing.clear();
    filling.reserve(kTransmitLimit + kRoomReserve);
    writing.reserve(kTransmitLimit + kRoomReserve);
    data_sent_owed = false;
    data_sent_queued = false;
    write_count = 0;
    upgrade = Upgrade::kNone;
    read_cancelled = false;
    SetState(SocketState::wsConnected);
  }

  // The one way a standing connection ends: OnSessionClosed once.
  void EndSession(std::uint16_t error, bool reset) {
    if (!Open()) return;
    ++connection_id;
    if (upgrade != Upgrade::kNone) {
      upgrade = Upgrade::kNone;
      Post(&TAsyncSocket::OnTlsDone, error);
    }
    transport->Close(reset);
    transport.reset();
    rx_begin = rx_end = 0;
    filling.clear();
    writing.clear();
    data_sent_owed = false;
    SetState(SocketState::wsClosed);
    Post(&TAsyncSocket::OnSessionClosed, error);
  }

  void Close() {
    if (upgrade != Upgrade::kNone) {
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
        if (writing.empty()) {
          if (filling.empty()) {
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
      if (Held() == 0 && !data_notice_queued) EndSession(end_error, false);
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
        std::error_code ignored;  // the attempt is given up anyway
        connecting.close(ignored);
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
    ++lookup_id;
    resolver.cancel();
    ++connection_id;
    std::error_code ignored;  // nobody is left to tell
    connecting.close(ignored);
    if (handshaking) handshaking->Close(false);
    handshaking.reset();
    if (transport) transport->Close(false);
    transport.reset();
  }

  // ---- receiving ----

  std::size_t Held() const { return rx_end - rx_begin; }

  void StartRead() {
    if (rx_begin == rx_end) {
      rx_begin = rx_end = 0;
    } else if (rx_begin > 0 && kReceiveBufferSize - rx_end < kReceiveCompactBelow) {
      std::memmove(rx.get(), rx.get() + rx_begin, Held());
      rx_end = Held();
      rx_begin = 0;
    }
    if (rx_end == kReceiveBufferSize) {
      receiving = Receiving::kFull;  // Receive starts reading again
      return;
    }
    receiving = Receiving::kReading;
    transport->AsyncReadSome(asio::buffer(rx.get() + rx_end, kReceiveBufferSize - rx_end),
                             [self = shared_from_this(), id = connection_id](const std::error_code& ec, std::size_t n) {
                               self->ReadDone(id, ec, n);
                             });
  }

  void ReadDone(std::uint64_t id, const std::error_code& ec, std::size_t n) {
    if (id != connection_id) return;
    rx_end += n;
    if (upgrade == Upgrade::kWaiting) {
      if (n > 0) {
        FailUpgrade(TLS_E_PLAINTEXT, "unencrypted data received behind the request to start TLS");
      } else if (ec && ec != asio::error::operation_aborted) {
        FailUpgrade(ec == asio::error::eof ? std::uint16_t{WSAECONNRESET} : ErrorNumber(ec), "connection closed before the TLS handshake");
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
      if (Held() > 0) {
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
    const std::uint64_t taken_before = rx_taken;
    if (Held() > 0) {
      auto handler = owner->OnDataAvailable;
      if (handler) handler(0);
      if (!owner || id != connection_id) return;  // destroyed, aborted or ended meanwhile
    }
    if (data_notice_queued) return;
    if (Held() > 0 && rx_taken != taken_before) {
      PostDataAvailable();
      return;
    }
    // A reader that took nothing waits for more data; after the end there is none.
    if (receiving == Receiving::kEnded) EndSession(end_error, false);
  }

  int Receive(void* buffer, std::size_t size) {
    if (upgrade != Upgrade::kNone) return 0;
    const std::size_t n = std::min({size, Held(), static_cast<std::size_t>(INT_MAX)});
    if (n == 0) return 0;
    std::memcpy(buffer, rx.get() + rx_begin, n);
    rx_begin += n;
    rx_taken += n;
    if (receiving == Receiving::kFull && Open()) StartRead();
    return static_cast<int>(n);
  }

  // ---- sending ----

  bool HasRoom() const { return filling.size() <= kTransmitLimit; }

  bool CanSend() const { return state == SocketState::wsConnected && upgrade == Upgrade::kNone; }

  void Append(const void* data, std::size_t size, bool secret = false) {
    if (!CanSend()) return;  // nothing could carry them
    filling.append(data, size, secret);
    if (filling.size() >= kTransmitLimit) StartWrite();
  }

  std::span<char> SendRoom(std::size_t minimum) {
    if (!CanSend()) return {};
    const std::size_t wanted = minimum + (kTransmitLimit - std::min(filling.size(), kTransmitLimit));
    return {filling.make_room(wanted), wanted};
  }

  void CommitSendRoom(std::size_t count) {
    if (!CanSend() || count == 0) return;
    filling.commit(count);
    if (filling.size() >= kTransmitLimit) StartWrite();
  }

  int SendStr(std::string_view text) {
    if (!CanSend()) return -1;
    Append(text.data(), text.size());
    data_sent_owed = true;
    if (!data_sent_queued && HasRoom()) PostDataSent();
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
                        HasRoom();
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
      if (HasRoom()) PostDataSent();  // rounds used up: the rest of the queue first
      // Otherwise a write is under way, and its end brings the notification.
      return;
    }
    StartWrite();  // the producer waits for something else: send what has gathered
  }

  void StartWrite() {
    if (!writing.empty() || filling.empty()) return;
    std::swap(filling, writing);
    ++write_count;
    transport->AsyncWrite(asio::buffer(writing.data(), writing.size()),
                          [self = shared_from_this(), id = connection_id](const std::error_code& ec, std::size_t) {
                            self->WriteDone(id, ec);
                          });
  }

  void WriteDone(std::uint64_t id, const std::error_code& ec) {
    if (id != connection_id) return;
    if (ec) {
      EndSession(ErrorNumber(ec), false);
      return;
    }
    writing.clear();
    if (upgrade == Upgrade::kWaiting) {
      StartWrite();  // what was queued before the request
      ContinueUpgrade();
      return;
    }
    if (state == SocketState::wsClosing) {
      if (filling.empty()) {
        Drained();
      } else {
        StartWrite();
      }
      return;
    }
    // While a data-sent notice is on its way the producer is still adding
    // lines; that notice writes when it finds the producer idle.
    const bool producer_idle = !data_sent_owed && !data_sent_queued;
    if (filling.size() >= kTransmitLimit || producer_idle) StartWrite();
    if (data_sent_owed && !data_sent_queued && HasRoom()) PostDataSent();
  }

  TAsyncSocket* owner;
  MessageQueue& queue;
  asio::io_context& context;
  SocketState state = SocketState::wsClosed;
  bool quit_received = false;

  tcp::resolver resolver;
  std::uint64_t lookup_id = 0;
  std::vector<asio::ip::address> addresses;
  std::string dns_result;

  std::uint64_t connection_id = 0;
  std::uint64_t operation_id = 0;  // advanced by every lookup and connection
  std::vector<tcp::endpoint> candidates;
  std::size_t candidate = 0;
  std::string peer_address;  // of the candidate that answered
  std::intptr_t native_socket = -1;  // the connection's, beneath any TLS layer
  tcp::socket connecting;
  std::optional<TlsSettings> implicit_tls;    // of the connection attempt
  std::shared_ptr<TlsTransport> handshaking;  // implicit TLS, before the connection stands
  std::shared_ptr<Transport> transport;
  TlsInfo tls_info;
  Upgrade upgrade = Upgrade::kNone;
  TlsSettings upgrade_settings;
  bool read_cancelled = false;

  Receiving receiving = Receiving::kReading;
  std::uint16_t end_error = 0;  // of the receive direction, once kEnded
  std::unique_ptr<char[]> rx;
  std::size_t rx_begin = 0;
  std::size_t rx_end = 0;
  std::uint64_t rx_taken = 0;
  bool data_notice_queued = false;

  ByteBuffer filling;  // queued, not yet written
  ByteBuffer writing;  // on its way; empty when no write is under way
  bool data_sent_owed = false;
  bool data_sent_queued = false;
  std::size_t write_count = 0;
};

TAsyncSocket::TAsyncSocket(MessageQueue& queue) : impl_(std::make_shared<Impl>(*this, queue)) {}

TAsyncSocket::~TAsyncSocket() { impl_->Detach(); }

void TAsyncSocket::DnsLookup(const std::string& host) { impl_->DnsLookup(host); }
void TAsyncSocket::CancelDnsLookup() { impl_->CancelLookup(); }
const std::string& TAsyncSocket::DnsResult() const { return impl_->dns_result; }
void TAsyncSocket::Connect() { impl_->Connect(std::nullopt); }
void TAsyncSocket::ConnectTls(const TlsSettings& tls) { impl_->Connect(tls); }
void TAsyncSocket::StartTls(const TlsSettings& tls) { impl_->StartTls(tls); }
const TlsInfo& TAsyncSocket::TlsSession() const { return impl_->tls_info; }
const std::string& TAsyncSocket::PeerAddress() const { return impl_->peer_address; }
std::size_t TAsyncSocket::ReceivedCount() const { return impl_->Held(); }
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
  return impl_->filling.size() + UnsentInSendQueue(impl_->native_socket);
}
bool TAsyncSocket::TransmitBuffersHold(std::string_view bytes) const {
  return impl_->filling.holds(bytes) || impl_->writing.holds(bytes);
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
