#include "platform/proxy_transport.h"

#include <array>
#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "platform/socket_errors.h"

namespace tessiva::platform {

namespace {

// The lower transport, with the bytes that came behind the proxy's answer
// read first.
class LeftoverTransport : public Transport, public std::enable_shared_from_this<LeftoverTransport> {
 public:
  LeftoverTransport(std::shared_ptr<Transport> lower, std::string leftover)
      : lower_(std::move(lower)), leftover_(std::move(leftover)) {}

  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override {
    if (leftover_.empty() || into.size() == 0) {
      lower_->AsyncReadSome(into, std::move(done));
      return;
    }
    const std::size_t n = std::min(into.size(), leftover_.size());
    leftover_.copy(static_cast<char*>(into.data()), n);
    leftover_.erase(0, n);
    asio::post(lower_->GetExecutor(), [self = shared_from_this(), done = std::move(done), n] { done({}, n); });
  }
  void AsyncWrite(asio::const_buffer data, IoDone done) override { lower_->AsyncWrite(data, std::move(done)); }
  void AsyncShutdownSend(Done done) override { lower_->AsyncShutdownSend(std::move(done)); }
  void Close(bool reset) override {
    leftover_.clear();
    lower_->Close(reset);
  }
  void Cancel() override { lower_->Cancel(); }
  asio::any_io_executor GetExecutor() override { return lower_->GetExecutor(); }

 private:
  std::shared_ptr<Transport> lower_;
  std::string leftover_;
};

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(std::shared_ptr<Transport> lower, std::unique_ptr<ProxyHandshake> handshake, TunnelOpened opened)
      : lower_(std::move(lower)), handshake_(std::move(handshake)), opened_(std::move(opened)) {}

  // Whatever the handshake owes is written before anything more is read.
  void Step() {
    output_ = handshake_->TakeOutput();
    if (!output_.Empty()) {
      lower_->AsyncWrite(asio::buffer(output_.View().data(), output_.Size()),
                         [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                           self->output_.Clear();  // it may carry the password
                           if (ec) return self->End(ec, "");
                           self->Step();
                         });
      return;
    }
    lower_->AsyncReadSome(asio::buffer(input_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      self->Received(ec, n);
    });
  }

 private:
  void Received(const std::error_code& ec, std::size_t n) {
    if (ec == asio::error::eof) return End(ProxyError(PROXY_E_PROTOCOL), "the proxy closed the connection");
    if (ec) return End(ec, "");
    switch (handshake_->Feed(std::string_view(input_.data(), n))) {
      case ProxyHandshake::State::kRunning: Step(); return;
      case ProxyHandshake::State::kFailed: End(ProxyError(handshake_->Error()), handshake_->Reason()); return;
      case ProxyHandshake::State::kDone: break;
    }
    std::string leftover = handshake_->TakeLeftover();
    std::shared_ptr<Transport> tunnel =
        leftover.empty() ? lower_ : std::make_shared<LeftoverTransport>(lower_, std::move(leftover));
    TunnelOpened opened = std::move(opened_);
    opened({}, std::move(tunnel), "");
  }

  void End(const std::error_code& ec, const std::string& reason) {
    TunnelOpened opened = std::move(opened_);
    opened(ec, nullptr, reason);
  }

  std::shared_ptr<Transport> lower_;
  std::unique_ptr<ProxyHandshake> handshake_;
  TunnelOpened opened_;
  SecretString output_;
  std::array<char, 1024> input_{};
};

}  // namespace

void AsyncOpenTunnel(std::shared_ptr<Transport> lower, std::unique_ptr<ProxyHandshake> handshake,
                     TunnelOpened opened) {
  std::make_shared<Tunnel>(std::move(lower), std::move(handshake), std::move(opened))->Step();
}

std::unique_ptr<ProxyHandshake> MakeProxyHandshake(const ProxyAddress& proxy, const std::string& host,
                                                   std::uint16_t port) {
  if (proxy.kind == ProxyKind::kHttp) return std::make_unique<HttpConnectHandshake>(proxy, host, port);
  return std::make_unique<Socks5Handshake>(proxy, host, port);
}

std::error_code ProxyError(int code) { return TlsError(static_cast<SocketError>(code)); }

}  // namespace tessiva::platform
