// The TLS transport on OpenSSL, through Asio's SSL stream.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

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

class OpenSslTransport : public TlsTransport, public std::enable_shared_from_this<OpenSslTransport> {
 public:
  OpenSslTransport(tcp::socket socket, const TlsSettings& settings)
      : settings_(settings),
        context_(MakeContext(settings_, &start_error_, &info_.Reason)),
        stream_(std::move(socket), context_) {
    SSL* ssl = stream_.native_handle();
    const bool address = IsAddress(settings_.ServerName);
    if (!settings_.ServerName.empty() && !address) SSL_set_tlsext_host_name(ssl, settings_.ServerName.c_str());
    if (!settings_.Verify) {
      stream_.set_verify_mode(asio::ssl::verify_none);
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
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // The first failure is the reason given; the others follow from it.
    stream_.set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
      if (!preverified && verify_error_ == X509_V_OK) verify_error_ = X509_STORE_CTX_get_error(context.native_handle());
      return preverified || settings_.ContinueUnverified;
    });
  }

  void AsyncHandshake(Done done) override {
    if (start_error_ != 0) {
      asio::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
        done(TlsError(static_cast<SocketError>(self->start_error_)));
      });
      return;
    }
    if (unnamed_ && !settings_.ContinueUnverified) {
      asio::post(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
        self->NoteCertificate();
        done(TlsError(TLS_E_UNTRUSTED));
      });
      return;
    }
    stream_.async_handshake(asio::ssl::stream_base::client,
                            [self = shared_from_this(), done = std::move(done)](const std::error_code& ec) {
                              done(self->HandshakeResult(ec));
                            });
  }

  const TlsInfo& Info() const override { return info_; }

  void AsyncReadSome(asio::mutable_buffer into, IoDone done) override {
    stream_.async_read_some(into, [self = shared_from_this(), done = std::move(done)](const std::error_code& ec,
                                                                                       std::size_t n) {
      // Mail has its own end (the reply to QUIT, the final dot): an end
      // without the close alert cuts nothing that would go unnoticed.
      done(ec == asio::ssl::error::stream_truncated ? asio::error::eof : SessionError(ec), n);
    });
  }

  void AsyncWrite(asio::const_buffer data, IoDone done) override {
    asio::async_write(stream_, data, [self = shared_from_this(), done = std::move(done)](
                                         const std::error_code& ec, std::size_t n) { done(SessionError(ec), n); });
  }

  // The close alert, then the end of the TCP stream; the peer's data and
  // its alert are still read. The stream's own shutdown would wait for the
  // peer's alert and drop the data before it, so the alert is taken from
  // OpenSSL here and written beside the stream. Everything queued has been
  // written by now, so it comes last on the wire.
  void AsyncShutdownSend(Done done) override {
    SSL* ssl = stream_.native_handle();
    BIO* stream_bio = SSL_get_wbio(ssl);
    BIO_up_ref(stream_bio);
    SSL_set0_wbio(ssl, BIO_new(BIO_s_mem()));
    ERR_clear_error();
    SSL_shutdown(ssl);  // 0: ours is sent, the peer's is still to come
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &bytes);
    close_alert_.assign(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
    SSL_set0_wbio(ssl, stream_bio);
    ERR_clear_error();
    asio::async_write(stream_.next_layer(), asio::buffer(close_alert_),
                      [self = shared_from_this(), done = std::move(done)](std::error_code ec, std::size_t) {
                        if (!ec) self->stream_.next_layer().shutdown(tcp::socket::shutdown_send, ec);
                        done(ec);
                      });
  }

  void Close(bool reset) override {
    // Errors here are of no use to anyone: the connection is being given up.
    std::error_code ignored;
    if (reset) stream_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    stream_.next_layer().close(ignored);
  }

  void Cancel() override {
    std::error_code ignored;  // nothing under way is no fault
    stream_.next_layer().cancel(ignored);
  }

 private:
  void NoteCertificate() {
    SSL* ssl = stream_.native_handle();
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
    SSL* ssl = stream_.native_handle();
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
      // The stream keeps the first error of the queue; the last one, where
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

  TlsSettings settings_;
  int start_error_ = 0;  // of the CA file
  TlsInfo info_;
  asio::ssl::context context_;
  asio::ssl::stream<tcp::socket> stream_;
  bool unnamed_ = false;
  long verify_error_ = X509_V_OK;
  std::string close_alert_;
};

}  // namespace

std::shared_ptr<TlsTransport> MakeTlsTransport(asio::ip::tcp::socket socket, const TlsSettings& settings) {
  return std::make_shared<OpenSslTransport>(std::move(socket), settings);
}

int CheckCaFile(const std::string& path, std::string* reason) { return LoadCaFile(path, nullptr, reason); }

}  // namespace tessiva::platform
