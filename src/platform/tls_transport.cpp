// The TLS transport of every platform: the platform's engine (tls_engine.h)
// between the socket's users and a lower transport. What the engine makes
// goes out in order, one lower write at a time, each taking all that was
// made since the one before.
#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tls_engine.h"
#include "platform/transport.h"

namespace tessiva::platform {

namespace {

class EngineTransport final : public TlsTransport, public std::enable_shared_from_this<EngineTransport> {
 public:
  EngineTransport(std::shared_ptr<Transport> lower, std::unique_ptr<TlsEngine> engine)
      : lower_(std::move(lower)), engine_(std::move(engine)), output_(engine_->Output()) {}

  void AsyncHandshake(Done done) override {
    if (const std::error_code ec = engine_->Start()) {
      Post([self = shared_from_this(), done = std::move(done), ec] { done(ec); });
      return;
    }
    StepHandshake(std::move(done));
  }

  const TlsInfo& Info() const override { return engine_->Info(); }

  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override {
    if (into.size() == 0) {
      Post([done = std::move(done)] { done({}, 0); });
      return;
    }
    TryRead(into, std::move(done), false);
  }

  void AsyncWrite(asio::const_buffer data, IoDone done) override {
    if (data.size() == 0) {
      Post([done = std::move(done)] { done({}, 0); });
      return;
    }
    // Every record of it at once: one lower write takes them all.
    if (const std::error_code ec = engine_->Encrypt(static_cast<const char*>(data.data()), data.size())) {
      Post([done = std::move(done), ec] { done(ec, 0); });
      return;
    }
    AfterOutputWritten([done = std::move(done), size = data.size()](const std::error_code& ec) {
      done(ec, ec ? 0 : size);
    });
  }

  // The close alert, behind everything made before it, then the end of
  // the lower stream; the peer's data and its alert are still read.
  void AsyncShutdownSend(Done done) override {
    engine_->Shutdown();
    AfterOutputWritten([self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
      if (ec) {
        done(ec);
        return;
      }
      self->lower_->AsyncShutdownSend(done);
    });
  }

  void Close(bool reset) override { lower_->Close(reset); }
  void Cancel() override { lower_->Cancel(); }
  asio::any_io_executor GetExecutor() override { return lower_->GetExecutor(); }

 private:
  template <class Handler>
  void Post(Handler&& handler) {
    asio::post(lower_->GetExecutor(), std::forward<Handler>(handler));
  }

  // What the engine made goes out before anything more is read: a failed
  // write ends the handshake as its last write would.
  void StepHandshake(Done done) {
    std::error_code failure;
    switch (engine_->Handshake(failure)) {
      case TlsEngine::Step::kDone:
        AfterOutputWritten([self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
          done(self->engine_->Finish(ec));
        });
        return;
      case TlsEngine::Step::kFailed:
        // An alert to the peer goes out first.
        AfterOutputWritten([done = std::move(done), failure](const std::error_code&) { done(failure); });
        return;
      case TlsEngine::Step::kWantInput:
        AfterOutputWritten([self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
          if (ec) {
            done(self->engine_->Finish(ec));
            return;
          }
          self->ReadLower([self, done](const std::error_code& ec) {
            if (ec) {
              done(self->engine_->HandshakeReadFailed(ec));
              return;
            }
            self->StepHandshake(done);
          });
        });
        return;
    }
  }

  // `now`: called from a completion, where `done` may run at once.
  void TryRead(asio::mutable_buffer into, IoDone done, bool now) {
    std::size_t count = 0;
    std::error_code ec;
    const TlsEngine::Step step = engine_->Decrypt(into, count, ec);
    FlushOutput();  // what reading made the engine answer
    if (step == TlsEngine::Step::kWantInput) {
      ReadLower([self = shared_from_this(), into, done = std::move(done)](const std::error_code& ec) {
        if (ec) {
          // The end of the stream, with or without the close alert: mail
          // has its own end (the reply to QUIT, the final dot), and an end
          // without the alert cuts nothing that would go unnoticed.
          done(ec, 0);
          return;
        }
        self->TryRead(into, done, true);
      });
      return;
    }
    if (now) {
      done(ec, count);
    } else {
      Post([done = std::move(done), ec, count] { done(ec, count); });
    }
  }

  // One read of the lower transport into the engine.
  void ReadLower(Done then) {
    lower_->AsyncReadSome(engine_->InputRoom(), [self = shared_from_this(), then = std::move(then)](
                                                    const std::error_code& ec, std::size_t n) {
      if (!ec && n > 0) {
        if (const std::error_code taken = self->engine_->Received(n)) {
          then(taken);
          return;
        }
      }
      then(ec);
    });
  }

  // `then` runs once every byte made so far is written, or the writing has
  // failed; never from inside this call.
  void AfterOutputWritten(std::function<void(const std::error_code&)> then) {
    if (write_error_ || output_.total == written_) {
      Post([then = std::move(then), ec = write_error_] { then(ec); });
      return;
    }
    waiting_.push_back({output_.total, std::move(then)});
    FlushOutput();
  }

  void FlushOutput() {
    if (writing_now_ || output_.bytes.empty() || write_error_) return;
    std::swap(output_.bytes, writing_);
    output_.bytes.clear();
    writing_now_ = true;
    lower_->AsyncWrite(asio::buffer(writing_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      self->OutputWritten(ec, n);
    });
  }

  void OutputWritten(const std::error_code& ec, std::size_t n) {
    writing_now_ = false;
    writing_.clear();
    written_ += n;
    if (ec) write_error_ = ec;
    // Taken out first: a waiter may make more, and wait again.
    std::vector<Waiter> ready;
    while (!waiting_.empty() && (write_error_ || waiting_.front().end <= written_)) {
      ready.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (!write_error_) FlushOutput();
    for (Waiter& waiter : ready) waiter.then(write_error_);
  }

  struct Waiter {
    std::uint64_t end;  // the output's total once its bytes are in
    std::function<void(const std::error_code&)> then;
  };

  std::shared_ptr<Transport> lower_;
  std::unique_ptr<TlsEngine> engine_;
  TlsOutput& output_;
  std::vector<char> writing_;  // on its way to the lower transport
  bool writing_now_ = false;
  std::uint64_t written_ = 0;  // bytes of the output written so far
  std::error_code write_error_;
  std::deque<Waiter> waiting_;
};

}  // namespace

std::shared_ptr<TlsTransport> MakeTlsTransport(std::shared_ptr<Transport> lower, const TlsSettings& settings) {
  return std::make_shared<EngineTransport>(std::move(lower), MakeTlsEngine(settings));
}

}  // namespace tessiva::platform
