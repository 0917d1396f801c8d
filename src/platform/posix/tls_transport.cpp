// The TLS transport on OpenSSL.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "platform/socket_errors.h"
#include "platform/tls_common.h"
#include "platform/transport.h"

namespace tessiva::platform {

namespace {

using tcp = asio::ip::tcp;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Adds the CA file's certificates to `store` (null: only counts them).
// 0, or the TLS_E_CAFILE_ number with the reason.
int LoadCaFile(const std::string& path, X509_STORE* store, std::string* reason) {
  std::string text;
  if (!ReadCaFile(path, &text, reason)) return TLS_E_CAFILE_MISSING;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  int count = 0;
  while (std::unique_ptr<X509, X509Free> certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    ++count;
    // A certificate the store holds already is no fault.
    if (store) X509_STORE_add_cert(store, certificate.get());
  }
  ERR_clear_error();  // the end of the PEM blocks is read as an error
  if (count == 0) {
    if (reason) *reason = "no PEM certificate in CA file " + path;
    return TLS_E_CAFILE_INVALID;
  }
  return 0;
}

CertificateProblem ProblemOf(long error) {
  switch (error) {
    case X509_V_OK: return CertificateProblem::kNone;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return CertificateProblem::kExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return CertificateProblem::kSelfSigned;
    // A chain that ends in a root of its own is as good as none.
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return CertificateProblem::kUnknownIssuer;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return CertificateProblem::kNameMismatch;
    default: return CertificateProblem::kOther;
  }
}

std::string SubjectCommonName(X509* certificate) {
  if (!certificate) return "";
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return "";
  std::string name(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

// A TLS fault in a standing session (a record that fails its check, an
// alert) ends the connection as an abort does.
std::error_code SessionError(const std::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) return asio::error::connection_aborted;
  return ec;
}

bool IsAddress(const std::string& name) {
  std::error_code not_an_address;
  asio::ip::make_address(name, not_an_address);
  return !not_an_address;
}

// The context is one connection's own; the session takes its settings
// when it is made, so they are all in place before.
asio::ssl::context MakeContext(const TlsSettings& settings, int* error, std::string* reason) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // A renegotiation would start a handshake in the middle of the data.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  if (settings.Verify) {
    SSL_CTX_set_default_verify_paths(native);
    if (!settings.CaFile.empty()) *error = LoadCaFile(settings.CaFile, SSL_CTX_get_cert_store(native), reason);
  }
  return context;
}

// What OpenSSL writes goes into the transport's queue of bytes for the
// socket: a BIO of our own, so that the records of a whole write reach the
// socket in one piece, not one record at a time, with no buffer between.
class OutputQueue {
 public:
  // The bytes queued and not yet on their way; `total` counts every byte
  // ever queued.
  std::vector<char> bytes;
  std::uint64_t total = 0;

  static BIO* NewBio(OutputQueue* queue) {
    const BIO_METHOD* method = Method();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, queue);
    BIO_set_init(bio, 1);
    return bio;
  }

 private:
  static int Write(BIO* bio, const char* data, int size) {
    if (size <= 0) return 0;
    auto* queue = static_cast<OutputQueue*>(BIO_get_data(bio));
    try {
      queue->bytes.insert(queue->bytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return -1;  // no exception may cross OpenSSL: the write fails instead
    }
    queue->total += static_cast<std::uint64_t>(size);
    return size;
  }

  static long Control(BIO*, int command, long, void*) {
    // It takes every byte at once: a flush has nothing left to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static const BIO_METHOD* Method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessiva output queue");
      if (made != nullptr) {
        BIO_meth_set_write(made, &OutputQueue::Write);
        BIO_meth_set_ctrl(made, &OutputQueue::Control);
      }
      return made;
    }();
    return method;
  }
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The TLS client session on OpenSSL over memory: received bytes go into a
// memory BIO, what OpenSSL writes into one queue that alone writes to the
// socket, in order, one write at a time.
class OpenSslTransport : public TlsTransport, public std::enable_shared_from_this<OpenSslTransport> {
 public:
  OpenSslTransport(tcp::socket socket, const TlsSettings& settings)
      : settings_(settings),
        context_(MakeContext(settings_, &start_error_, &info_.Reason)),
        socket_(std::move(socket)),
        ssl_(SSL_new(context_.native_handle())) {
    if (!ssl_) throw std::bad_alloc();
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = OutputQueue::NewBio(&output_);
    if (input == nullptr || output == nullptr) {
      BIO_free(input);
      BIO_free(output);
      throw std::bad_alloc();
    }
    BIO_set_mem_eof_return(input, -1);  // empty is "more to come", not the end
    SSL_set_bio(ssl_.get(), input, output);
    SSL_set_connect_state(ssl_.get());
    SSL_set_app_data(ssl_.get(), this);
    SSL* ssl = ssl_.get();
    const bool address = IsAddress(settings_.ServerName);
    if (!settings_.ServerName.empty() && !address) SSL_set_tlsext_host_name(ssl, settings_.ServerName.c_str());
    if (!settings_.Verify) {
      SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      return;
    }
    if (settings_.ServerName.empty()) {
      // Without a name to check against, any valid certificate would pass.
      verify_error_ = X509_V_ERR_HOSTNAME_MISMATCH;
      unnamed_ = true;
    } else if (address) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), settings_.ServerName.c_str());
    } else {
      SSL_set1_host(ssl, settings_.ServerName.c_str());
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, &OpenSslTransport::VerifyCallback);
  }

  void AsyncHandshake(Done done) override {
    if (start_error_ != 0) {
      Post([self = shared_from_this(), done = std::move(done)] {
        done(TlsError(static_cast<SocketError>(self->start_error_)));
      });
      return;
    }
    if (unnamed_ && !settings_.ContinueUnverified) {
      Post([self = shared_from_this(), done = std::move(done)] {
        self->NoteCertificate();
        done(TlsError(TLS_E_UNTRUSTED));
      });
      return;
    }
    StepHandshake(std::move(done));
  }

  const TlsInfo& Info() const override { return info_; }

  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override { TryRead(into, std::move(done), false); }

  void AsyncWrite(asio::const_buffer data, IoDone done) override {
    if (data.size() == 0) {
      Post([done = std::move(done)] { done({}, 0); });
      return;
    }
    // Every record of it at once: the queue takes all that OpenSSL writes.
    const auto* bytes = static_cast<const char*>(data.data());
    for (std::size_t offset = 0; offset < data.size();) {
      ERR_clear_error();
      const int size = static_cast<int>(std::min<std::size_t>(data.size() - offset, INT_MAX));
      const int written = SSL_write(ssl_.get(), bytes + offset, size);
      if (written <= 0) {
        const std::error_code ec = SessionError(LastSslError(written));
        Post([done = std::move(done), ec] { done(ec, 0); });
        return;
      }
      offset += static_cast<std::size_t>(written);
    }
    AfterQueueWritten([done = std::move(done), size = data.size()](const std::error_code& ec) {
      done(SessionError(ec), ec ? 0 : size);
    });
  }

  // The close alert, then the end of the TCP stream; the peer's data and
  // its alert are still read. The alert comes behind everything queued.
  void AsyncShutdownSend(Done done) override {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // 0: ours is queued, the peer's is still to come
    ERR_clear_error();
    AfterQueueWritten([self = shared_from_this(), done = std::move(done)](std::error_code ec) {
      if (!ec) self->socket_.shutdown(tcp::socket::shutdown_send, ec);
      done(ec);
    });
  }

  void Close(bool reset) override {
    // Errors here are of no use to anyone: the connection is being given up.
    std::error_code ignored;
    if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void Cancel() override {
    std::error_code ignored;  // nothing under way is no fault
    socket_.cancel(ignored);
  }

 private:
  template <class Handler>
  void Post(Handler&& handler) {
    asio::post(socket_.get_executor(), std::forward<Handler>(handler));
  }

  // The first failure is the reason given; the others follow from it.
  static int VerifyCallback(int preverified, X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<OpenSslTransport*>(SSL_get_app_data(ssl));
    if (!preverified && self->verify_error_ == X509_V_OK) self->verify_error_ = X509_STORE_CTX_get_error(context);
    return preverified || self->settings_.ContinueUnverified ? 1 : 0;
  }

  // What a failed call of OpenSSL's comes to, as Asio's SSL stream tells
  // it: the first error of the queue, whose rest stays to be read.
  std::error_code LastSslError(int result) const {
    const int error = SSL_get_error(ssl_.get(), result);
    const unsigned long first = ERR_get_error();
    if (error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (error == SSL_ERROR_SYSCALL && first == 0) return asio::ssl::error::unspecified_system_error;
    if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL)
      return {static_cast<int>(first), asio::error::get_ssl_category()};
    return asio::ssl::error::unexpected_result;
  }

  // The end of the peer's stream: in order only after its close alert.
  std::error_code EndOfStream() const {
    if ((SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0) return asio::error::eof;
    return asio::ssl::error::stream_truncated;
  }

  void StepHandshake(Done done) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
      AfterQueueWritten([self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
        done(self->HandshakeResult(ec));
      });
      return;
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
      FlushQueue();
      ReadSocket([self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
        if (ec) {
          done(self->HandshakeResult(ec == asio::error::eof ? self->EndOfStream() : ec));
          return;
        }
        self->StepHandshake(done);
      });
      return;
    }
    // Decided now, while the library's errors are there to read; an alert
    // to the server goes out first.
    const std::error_code failure = HandshakeResult(LastSslError(result));
    AfterQueueWritten([done = std::move(done), failure](const std::error_code&) { done(failure); });
  }

  // `now`: called from a completion, where `done` may run at once.
  void TryRead(asio::mutable_buffer into, IoDone done, bool now) {
    ERR_clear_error();
    const int size = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int result = size > 0 ? SSL_read(ssl_.get(), into.data(), size) : 0;
    std::error_code ec;
    std::size_t count = 0;
    if (result > 0) {
      count = static_cast<std::size_t>(result);
    } else if (size > 0 && SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
      FlushQueue();  // what reading made OpenSSL answer
      ReadSocket([self = shared_from_this(), into, done = std::move(done)](const std::error_code& ec) {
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
    } else if (size > 0) {
      ec = SessionError(LastSslError(result));
    }
    FlushQueue();
    if (now) {
      done(ec, count);
    } else {
      Post([done = std::move(done), ec, count] { done(ec, count); });
    }
  }

  // One read of the socket into OpenSSL's input.
  void ReadSocket(Done then) {
    socket_.async_read_some(asio::buffer(received_), [self = shared_from_this(), then = std::move(then)](
                                                         const std::error_code& ec, std::size_t n) {
      const int count = static_cast<int>(n);
      if (!ec && count > 0 && BIO_write(SSL_get_rbio(self->ssl_.get()), self->received_.data(), count) != count) {
        then(asio::error::no_memory);
        return;
      }
      then(ec);
    });
  }

  // `then` runs once every byte queued so far is written, or the writing
  // has failed; never from inside this call.
  void AfterQueueWritten(std::function<void(const std::error_code&)> then) {
    if (write_error_ || output_.total == written_) {
      Post([then = std::move(then), ec = write_error_] { then(ec); });
      return;
    }
    waiting_.push_back({output_.total, std::move(then)});
    FlushQueue();
  }

  void FlushQueue() {
    if (writing_now_ || output_.bytes.empty() || write_error_) return;
    std::swap(output_.bytes, writing_);
    output_.bytes.clear();
    writing_now_ = true;
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](const std::error_code& ec,
                                                                                  std::size_t n) {
      self->QueueWritten(ec, n);
    });
  }

  void QueueWritten(const std::error_code& ec, std::size_t n) {
    writing_now_ = false;
    writing_.clear();
    written_ += n;
    if (ec) write_error_ = ec;
    // Taken out first: a waiter may queue more, and wait again.
    std::vector<Waiter> ready;
    while (!waiting_.empty() && (write_error_ || waiting_.front().end <= written_)) {
      ready.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    if (!write_error_) FlushQueue();
    for (Waiter& waiter : ready) waiter.then(write_error_);
  }

  void NoteCertificate() {
    SSL* ssl = ssl_.get();
    if (X509* certificate = SSL_get0_peer_certificate(ssl)) info_.SubjectCN = SubjectCommonName(certificate);
    if (!settings_.Verify) {
      info_.Problem = CertificateProblem::kNotChecked;
      info_.Reason = CertificateProblemText(info_.Problem);
      return;
    }
    info_.Problem = ProblemOf(verify_error_);
    info_.Verified = info_.Problem == CertificateProblem::kNone;
    if (unnamed_) {
      info_.Reason = "no server name to check the certificate against";
    } else if (!info_.Verified) {
      info_.Reason = X509_verify_cert_error_string(verify_error_);
    }
  }

  std::error_code HandshakeResult(const std::error_code& ec) {
    SSL* ssl = ssl_.get();
    NoteCertificate();
    if (!ec) {
      info_.Protocol = TlsProtocolName(SSL_version(ssl));
      const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
      const char* name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
      info_.Cipher = name ? name : cipher ? SSL_CIPHER_get_name(cipher) : "";
      return {};
    }
    if (settings_.Verify && !settings_.ContinueUnverified && verify_error_ != X509_V_OK) {
      return TlsError(TLS_E_UNTRUSTED);
    }
    info_.Problem = CertificateProblem::kNone;
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
        ec == asio::ssl::error::unspecified_system_error) {
      info_.Reason = "connection closed during the TLS handshake";
      return asio::error::connection_reset;
    }
    if (ec.category() == asio::error::get_ssl_category()) {
      // The first error of the queue is the one taken; the last one, where
      // more came, is the cause (the peer's alert, say).
      const unsigned long last = ERR_peek_last_error();
      ERR_clear_error();
      const char* reason = ERR_reason_error_string(last != 0 ? last : static_cast<unsigned long>(ec.value()));
      info_.Reason = reason ? reason : ec.message();
      return TlsError(TLS_E_HANDSHAKE);
    }
    info_.Reason = "connection lost during the TLS handshake: " + ec.message();
    return ec;
  }

  struct Waiter {
    std::uint64_t end;  // the queue's total once its bytes are in
    std::function<void(const std::error_code&)> then;
  };

  TlsSettings settings_;
  int start_error_ = 0;  // of the CA file
  TlsInfo info_;
  asio::ssl::context context_;
  tcp::socket socket_;
  OutputQueue output_;  // before ssl_: its BIO writes here
  std::unique_ptr<SSL, SslFree> ssl_;
  std::array<char, 17 * 1024> received_{};  // a whole record at most
  std::vector<char> writing_;  // on its way to the socket
  bool writing_now_ = false;
  std::uint64_t written_ = 0;  // bytes of the queue written so far
  std::error_code write_error_;
  std::deque<Waiter> waiting_;
  bool unnamed_ = false;
  long verify_error_ = X509_V_OK;
};

}  // namespace

std::shared_ptr<TlsTransport> MakeTlsTransport(asio::ip::tcp::socket socket, const TlsSettings& settings) {
  return std::make_shared<OpenSslTransport>(std::move(socket), settings);
}

int CheckCaFile(const std::string& path, std::string* reason) { return LoadCaFile(path, nullptr, reason); }

}  // namespace tessiva::platform
