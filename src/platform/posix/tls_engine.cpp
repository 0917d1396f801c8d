// The TLS engine on OpenSSL, over memory: received bytes go into a memory
// BIO, and what OpenSSL writes into the engine's output.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/stat.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "platform/key_pins.h"
#include "platform/socket_errors.h"
#include "platform/tls_common.h"
#include "platform/tls_engine.h"
#include "platform/transport.h"

namespace tessiva::platform {

namespace {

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

// The pass phrase of an encrypted key, from the settings.
int PassPhrase(char* into, int size, int, void* data) {
  const SecretString& password = *static_cast<const SecretString*>(data);
  if (size <= 0 || password.Size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(into, password.View().data(), password.Size());
  return static_cast<int>(password.Size());
}

// The first error of OpenSSL's queue, as its text.
std::string QueuedError(const char* what) {
  const unsigned long error = ERR_peek_error();
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  ERR_clear_error();
  return std::string(what) + (text ? std::string(": ") + text : "");
}

// The client certificate and its key into `native`: 0, or TLS_E_CLIENT_CERT
// with the reason.
int LoadClientCertificate(SSL_CTX* native, const TlsSettings& settings, std::string* reason) {
  ERR_clear_error();
  const std::string& key = settings.ClientKey.empty() ? settings.ClientCertificate : settings.ClientKey;
  const auto refuse = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return static_cast<int>(TLS_E_CLIENT_CERT);
  };
  if (SSL_CTX_use_certificate_chain_file(native, settings.ClientCertificate.c_str()) != 1) {
    return refuse(QueuedError(("no PEM certificate in " + settings.ClientCertificate).c_str()));
  }
  SSL_CTX_set_default_passwd_cb(native, &PassPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(native, const_cast<SecretString*>(&settings.KeyPassword));
  const int loaded = SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_default_passwd_cb(native, nullptr);
  SSL_CTX_set_default_passwd_cb_userdata(native, nullptr);
  if (loaded != 1) {
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH) {
      return refuse(QueuedError(("the key in " + key + " does not match the certificate").c_str()));
    }
    return refuse(QueuedError(("the key in " + key + " cannot be read (a wrong pass phrase?)").c_str()));
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    return refuse(QueuedError(("the key in " + key + " does not match the certificate").c_str()));
  }
  return 0;
}

// Whether the peer's alert says it would not take our certificate (or
// wanted one).
bool IsCertificateAlert(unsigned long error) {
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(error)) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

// Whether a verification error is only about who issued the certificate:
// with pinned keys the pins decide that instead.
bool IsTrustError(long error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

// The pin of a certificate's key; empty when it cannot be encoded.
std::string PinOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (size <= 0) return {};
  std::string pin = KeyPinOf(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)));
  OPENSSL_free(der);
  return pin;
}

// The system's certificate directory is hashed: OpenSSL reads only the
// issuers a chain asks for, where the bundle file would be parsed whole
// (every CA, for every send). The bundle is read only where it is named
// (SSL_CERT_FILE) or the directory is missing.
void LoadSystemTrust(SSL_CTX* native) {
  const char* named_dir = std::getenv(X509_get_default_cert_dir_env());
  const char* dir = named_dir != nullptr ? named_dir : X509_get_default_cert_dir();
  const char* file = std::getenv(X509_get_default_cert_file_env());
  struct stat info {};
  if (file == nullptr && named_dir == nullptr && (::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode))) {
    file = X509_get_default_cert_file();
  }
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, dir, X509_FILETYPE_PEM);
  if (file != nullptr) X509_STORE_load_file(store, file);
  // A missing directory or file is no fault here: the chain is then unknown.
  ERR_clear_error();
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
    LoadSystemTrust(native);
    if (!settings.CaFile.empty()) *error = LoadCaFile(settings.CaFile, SSL_CTX_get_cert_store(native), reason);
  }
  if (*error == 0 && !settings.ClientCertificate.empty()) *error = LoadClientCertificate(native, settings, reason);
  return context;
}

// What OpenSSL writes goes into the engine's output: a BIO of our own, so
// that the records of a whole write reach the lower transport in one
// piece, not one record at a time, with no buffer between.
class OutputBio {
 public:
  static BIO* New(TlsOutput* output) {
    const BIO_METHOD* method = Method();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, output);
    BIO_set_init(bio, 1);
    return bio;
  }

 private:
  static int Write(BIO* bio, const char* data, int size) {
    if (size <= 0) return 0;
    auto* output = static_cast<TlsOutput*>(BIO_get_data(bio));
    try {
      output->Append(data, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return -1;  // no exception may cross OpenSSL: the write fails instead
    }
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
        BIO_meth_set_write(made, &OutputBio::Write);
        BIO_meth_set_ctrl(made, &OutputBio::Control);
      }
      return made;
    }();
    return method;
  }
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The TLS client session on OpenSSL.
class OpenSslEngine final : public TlsEngine {
 public:
  explicit OpenSslEngine(const TlsSettings& settings)
      : settings_(settings),
        context_(MakeContext(settings_, &start_error_, &info_.Reason)),
        ssl_(SSL_new(context_.native_handle())) {
    if (!ssl_) throw std::bad_alloc();
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = OutputBio::New(&output_);
    if (input == nullptr || output == nullptr) {
      BIO_free(input);
      BIO_free(output);
      throw std::bad_alloc();
    }
    BIO_set_mem_eof_return(input, -1);  // empty is "more to come", not the end
    SSL_set_bio(ssl_.get(), input, output);
    SSL_set_connect_state(ssl_.get());
    SSL_set_app_data(ssl_.get(), this);
    SSL_set_msg_callback(ssl_.get(), &OpenSslEngine::Message);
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
    SSL_set_verify(ssl, SSL_VERIFY_PEER, &OpenSslEngine::VerifyCallback);
  }

  std::error_code Start() override {
    if (start_error_ != 0) return TlsError(static_cast<SocketError>(start_error_));
    if (unnamed_ && !settings_.ContinueUnverified) {
      NoteCertificate();
      return TlsError(TLS_E_UNTRUSTED);
    }
    return {};
  }

  Step Handshake(std::error_code& error) override {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) return Step::kDone;
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) return Step::kWantInput;
    error = HandshakeResult(LastSslError(result));
    return Step::kFailed;
  }

  std::error_code Finish(const std::error_code& written) override { return HandshakeResult(written); }

  std::error_code HandshakeReadFailed(const std::error_code& ec) override {
    return HandshakeResult(ec == asio::error::eof ? EndOfStream() : ec);
  }

  std::error_code Encrypt(const char* data, std::size_t size) override {
    for (std::size_t offset = 0; offset < size;) {
      ERR_clear_error();
      const int part = static_cast<int>(std::min<std::size_t>(size - offset, INT_MAX));
      const int written = SSL_write(ssl_.get(), data + offset, part);
      if (written <= 0) return SessionError(LastSslError(written));
      offset += static_cast<std::size_t>(written);
    }
    return {};
  }

  Step Decrypt(asio::mutable_buffer into, std::size_t& count, std::error_code& error) override {
    ERR_clear_error();
    const int size = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int result = SSL_read(ssl_.get(), into.data(), size);
    if (result > 0) {
      count = static_cast<std::size_t>(result);
      return Step::kDone;
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) return Step::kWantInput;
    error = LastSslError(result);
    // Under TLS 1.3 the server judges the client's certificate after the
    // client's handshake has ended: its refusal comes with the first read.
    if (error.category() == asio::error::get_ssl_category() &&
        RefusedCertificate(static_cast<unsigned long>(error.value()))) {
      info_.Reason = ERR_reason_error_string(static_cast<unsigned long>(error.value()));
      ERR_clear_error();
      error = TlsError(TLS_E_CLIENT_CERT_REFUSED);
      return Step::kFailed;
    }
    error = SessionError(error);
    return Step::kFailed;
  }

  // Ours is made; the peer's is still to come (SSL_shutdown's 0).
  void Shutdown() override {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

  asio::mutable_buffer InputRoom() override { return asio::buffer(received_); }

  std::error_code Received(std::size_t count) override {
    const int size = static_cast<int>(count);
    if (size > 0 && BIO_write(SSL_get_rbio(ssl_.get()), received_.data(), size) != size) return asio::error::no_memory;
    return {};
  }

  const TlsInfo& Info() const override { return info_; }

 private:
  // Whether any certificate of the chain the server sent has a pinned key.
  bool PinMatches() const {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
      const std::string pin = PinOf(sk_X509_value(chain, i));
      for (const std::string& pinned : settings_.Pins) {
        if (pin == pinned) return true;
      }
    }
    return false;
  }

  // The pin of the server's own certificate, for the line that refuses it.
  std::string ServerPin() const {
    X509* certificate = SSL_get0_peer_certificate(ssl_.get());
    return certificate ? PinOf(certificate) : "";
  }

  // Notes the server's request for a client certificate: an alert after
  // it is the server's verdict on the answer.
  static void Message(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl, void*) {
    if (write_p || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
    if (static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CERTIFICATE_REQUEST) {
      static_cast<OpenSslEngine*>(SSL_get_app_data(ssl))->certificate_requested_ = true;
    }
  }

  // Whether a failure is the server refusing the client's certificate:
  // an alert that says so, or, from a server that asked for one, the
  // plain "handshake failure" by which a TLS 1.2 server may miss one.
  bool RefusedCertificate(unsigned long error) const {
    if (IsCertificateAlert(error)) return true;
    return certificate_requested_ && ERR_GET_LIB(error) == ERR_LIB_SSL &&
           ERR_GET_REASON(error) == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE;
  }

  // The first failure is the reason given; the others follow from it.
  static int VerifyCallback(int preverified, X509_STORE_CTX* context) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<OpenSslEngine*>(SSL_get_app_data(ssl));
    if (!preverified && !self->settings_.Pins.empty() && IsTrustError(X509_STORE_CTX_get_error(context))) {
      return 1;  // the pins decide, once the whole chain is in
    }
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
    if (!ec && settings_.Verify && !settings_.Pins.empty() && !PinMatches()) {
      info_.Verified = false;
      info_.Problem = CertificateProblem::kOther;
      info_.Reason = ServerPin();
      return TlsError(TLS_E_PIN_MISMATCH);
    }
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
      const unsigned long cause = last != 0 ? last : static_cast<unsigned long>(ec.value());
      const char* reason = ERR_reason_error_string(cause);
      info_.Reason = reason ? reason : ec.message();
      if (RefusedCertificate(cause) || RefusedCertificate(static_cast<unsigned long>(ec.value()))) {
        return TlsError(TLS_E_CLIENT_CERT_REFUSED);
      }
      return TlsError(TLS_E_HANDSHAKE);
    }
    info_.Reason = "connection lost during the TLS handshake: " + ec.message();
    return ec;
  }

  TlsSettings settings_;
  int start_error_ = 0;  // of the CA file
  TlsInfo info_;
  asio::ssl::context context_;
  std::unique_ptr<SSL, SslFree> ssl_;  // its output BIO writes to output_
  std::array<char, 17 * 1024> received_{};  // a whole record at most
  bool unnamed_ = false;
  bool certificate_requested_ = false;  // the server asked for a client certificate
  long verify_error_ = X509_V_OK;
};

}  // namespace

std::unique_ptr<TlsEngine> MakeTlsEngine(const TlsSettings& settings) {
  return std::make_unique<OpenSslEngine>(settings);
}

int CheckCaFile(const std::string& path, std::string* reason) { return LoadCaFile(path, nullptr, reason); }

int CheckClientCertificate(const TlsSettings& settings, std::string* reason) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  return LoadClientCertificate(context.native_handle(), settings, reason);
}

}  // namespace tessiva::platform
