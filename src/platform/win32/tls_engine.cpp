// The TLS engine on Schannel (SSPI), over memory, with crypt32 deciding on
// the certificate. Schannel is asked to check nothing (manual validation): the
// chain is built here and judged by CheckServerCertificate.
#include <asio.hpp>

#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/socket_errors.h"
#include "platform/tls_common.h"
#include "platform/tls_engine.h"
#include "platform/transport.h"
#include "platform/win32/ca_store.h"

namespace tessiva::platform {

namespace {

// Room for several records at once; grown for a handshake message that
// does not fit, up to the limit.
constexpr std::size_t kInputRoom = 80 * 1024;
constexpr std::size_t kInputLimit = 1024 * 1024;
// Wininet's name for the policy's flag to leave the root to us.
constexpr DWORD kIgnoreUnknownCa = 0x00000100;

// The cast shows a negative status as its usual eight digits: -2146893048 becomes 0x80090308. That
// is ten characters and the end zero, within the 16 of the buffer.
std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// The length is passed explicitly, so the size counts no end zero and the result has none inside
// it. The first call only measures, the second converts.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length the size includes the end zero: a text of three plain letters gives 4
  // and is cut to 3 below. A size of 1 is an empty text, 0 a failed conversion.
  if (size <= 1) return "";
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));
  return narrow;
}

// Takes IPv4 and IPv6 alike. The overload with an error code is used because a host name is an
// ordinary answer here, not an exception.
bool IsAddress(const std::string& name) {
  std::error_code not_an_address;
  asio::ip::make_address(name, not_an_address);
  return !not_an_address;
}

// The decision on trust: a chain from the server's certificate to a root
// the system trusts, or to one of the extra CA certificates; then the SSL
// policy for the name and the dates (never for trust: under Wine it passes
// a chain that ends nowhere).
CertificateProblem CheckServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE extra, const std::string& name,
                                          std::string* reason) {
  // The chain may pass through certificates the server sent along, which lie in the store of its
  // own certificate, and through the extra ones. The collection lets one search cover both.
  HCERTSTORE candidates = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!candidates) {
    *reason = "cannot open a certificate store";
    return CertificateProblem::kOther;
  }
  CertAddStoreToCollection(candidates, certificate->hCertStore, 0, 0);
  if (extra) CertAddStoreToCollection(candidates, extra, 0, 0);
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {server_auth};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  // The chain has to be good for server authentication; a certificate issued only for some other
  // use leaves an error in the trust status.
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built = CertGetCertificateChain(nullptr, certificate, nullptr, candidates, &parameters, 0, nullptr, &chain);
  CertCloseStore(candidates, 0);
  // The indexing below needs at least one chain with at least one element, so an empty result ends
  // here. A chain that was given still has to be freed.
  if (!built || !chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    if (chain) CertFreeCertificateChain(chain);
    *reason = "cannot build the certificate chain";
    return CertificateProblem::kOther;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The elements run from the server's certificate to the root, so the last is the root of a
  // complete chain. In a partial chain it is merely the last one found; that fault has its own
  // flag, which stays set below. Both pointers lead into the chain and end with it.
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  DWORD status = chain->TrustStatus.dwErrorStatus;
  // A root among the extra CA certificates is trusted; any other fault
  // of the chain still counts.
  if ((status & CERT_TRUST_IS_UNTRUSTED_ROOT) && InStore(extra, root)) status &= ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT};
  const bool trusted = status == CERT_TRUST_NO_ERROR;
  CertificateProblem problem = CertificateProblem::kNone;
  if (!trusted) {
    // Several flags can be set at once and the first match names the problem. A chain that is both
    // expired and without a trusted root is reported by its issuer, since the dates mean little
    // when nobody vouches for them.
    if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) {
      problem = CertificateProblem::kUnknownIssuer;
    } else if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
      // A chain of one element is the server's certificate acting as its own root, hence
      // self-signed; with two or more elements the untrusted root is some other issuer.
      problem = simple->cElement == 1 ? CertificateProblem::kSelfSigned : CertificateProblem::kUnknownIssuer;
    } else if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
      problem = CertificateProblem::kExpired;
    } else {
      problem = CertificateProblem::kOther;
    }
    *reason = problem == CertificateProblem::kOther
                  ? "certificate chain not trusted (status " + Hex(static_cast<long>(status)) + ")"
                  : CertificateProblemText(problem);
  } else if (name.empty()) {
    // Without a name the SSL policy would have nothing to compare and would pass over that check,
    // so an empty name counts as a mismatch even when the chain is trusted.
    problem = CertificateProblem::kNameMismatch;
    *reason = "no server name to check the certificate against";
  } else {
    std::wstring wide_name = Wide(name);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = kIgnoreUnknownCa;  // the root was judged above
    ssl.pwszServerName = wide_name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    // The return value tells only whether the policy could be run; its verdict is in
    // result.dwError, so both have to be looked at.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
      problem = CertificateProblem::kOther;
      *reason = "cannot check the certificate's name";
    } else if (result.dwError != 0) {
      // The CERT_E_ codes are signed HRESULT values while dwError is unsigned; the cast makes the
      // two comparable as case labels.
      switch (static_cast<HRESULT>(result.dwError)) {
        case CERT_E_CN_NO_MATCH: problem = CertificateProblem::kNameMismatch; break;
        case CERT_E_EXPIRED: problem = CertificateProblem::kExpired; break;
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING: problem = CertificateProblem::kUnknownIssuer; break;
        default: problem = CertificateProblem::kOther; break;
      }
      *reason = problem == CertificateProblem::kOther
                    ? "certificate not accepted (" + Hex(static_cast<long>(result.dwError)) + ")"
                    : CertificateProblemText(problem);
    }
  }
  CertFreeCertificateChain(chain);
  return problem;
}

// Turns the status of a failed handshake call into the reason shown to the user. Codes without a
// sentence of their own keep their number, so that they can still be looked up.
std::string HandshakeFailure(SECURITY_STATUS status) {
  switch (status) {
    // Wine's answer when no protocol version is common.
    case SEC_E_INTERNAL_ERROR: return "no protocol version or cipher in common with the server";
    case SEC_E_UNSUPPORTED_FUNCTION: return "unsupported protocol";
    case SEC_E_ALGORITHM_MISMATCH: return "no cipher in common with the server (or no protocol version)";
    case SEC_E_ILLEGAL_MESSAGE: return "the server ended the handshake (an alert or a message not understood)";
    case SEC_E_MESSAGE_ALTERED:
    case SEC_E_DECRYPT_FAILURE: return "a handshake message was altered";
    default: return "TLS handshake failed (SSPI " + Hex(status) + ")";
  }
}

// Stands in when Schannel gives no cipher suite name. It knows only the bulk cipher and its
// strength, as in "AES-256 (256 bits)", and gives an unlisted algorithm by its number.
std::string CipherName(const SecPkgContext_ConnectionInfo& connection) {
  std::string cipher;
  switch (connection.aiCipher) {
    case CALG_AES_128: cipher = "AES-128"; break;
    case CALG_AES_256: cipher = "AES-256"; break;
    case CALG_3DES: cipher = "3DES"; break;
    case CALG_RC4: cipher = "RC4"; break;
    default: cipher = "cipher " + Hex(static_cast<long>(connection.aiCipher)); break;
  }
  return cipher + " (" + std::to_string(connection.dwCipherStrength) + " bits)";
}

// Works on memory alone: received bytes enter through InputRoom and Received, bytes to send gather
// in output_, and no method touches a socket. The order matters: Start obtains the credentials,
// Handshake runs until kDone, and Finish fills sizes_ and judges the certificate. Only then can
// Encrypt and Decrypt work. Copying the first in_size_ bytes of in_ down after each call keeps
// unread input at its front.
class SchannelEngine final : public TlsEngine {
 public:
  explicit SchannelEngine(const TlsSettings& settings) : settings_(settings), in_(kInputRoom) {
    if (settings_.Verify && !settings_.CaFile.empty()) {
      // A constructor has no error code to return, so the result of loading is held in
      // start_error_ and comes out of Start. Without Verify the file is not read at all, and a bad
      // one does no harm.
      extra_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
      start_error_ = LoadCaFile(settings_.CaFile, extra_, &info_.Reason);
    }
  }

  ~SchannelEngine() override {
    // The flags tell which handles were really obtained; one that is still zeroed must not be
    // released. The context goes before the credentials it was made from.
    if (have_context_) DeleteSecurityContext(&context_);
    if (have_credentials_) FreeCredentialsHandle(&credentials_);
    if (extra_) CertCloseStore(extra_, 0);
  }

  std::error_code Start() override {
    if (start_error_ != 0) return TlsError(static_cast<SocketError>(start_error_));
    // Never a session that pins were to decide on, without them.
    if (!settings_.Pins.empty()) {
      info_.Reason = "pinned keys are not supported by this build for Windows";
      return TlsError(TLS_E_HANDSHAKE);
    }
    // Never a handshake without the certificate that was asked for.
    if (!settings_.ClientCertificate.empty()) {
      // Called for its reason text only; its result is the same code that is returned next.
      CheckClientCertificate(settings_, &info_.Reason);
      return TlsError(TLS_E_CLIENT_CERT);
    }
    if (!AcquireCredentials()) return TlsError(TLS_E_HANDSHAKE);
    return {};
  }

  // Calls of the handshake with what has arrived, while it has bytes to
  // take; what a call gives to send goes into the output.
  Step Handshake(std::error_code& error) override {
    // One round hands over all held bytes. If 300 are held and the call takes 200, KeepExtra
    // leaves 100 at the front and the loop calls again at once. With none left it asks for input,
    // and whatever stands in the output has to be sent before an answer can come.
    for (;;) {
      SecBuffer in[2] = {{static_cast<unsigned long>(in_size_), SECBUFFER_TOKEN, in_.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_description{SECBUFFER_VERSION, 2, in};
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc out_description{SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      const bool first = !have_context_;
      // The server name extension of TLS carries host names only, so an address is left out of the
      // hello. The check of the certificate still uses ServerName as it was given.
      std::string target = IsAddress(settings_.ServerName) ? "" : settings_.ServerName;
      // The first call has no context and takes no input: it creates context_ and yields the
      // client's hello. Later calls pass the same context back in with the bytes from the server.
      const SECURITY_STATUS status = InitializeSecurityContextA(
          &credentials_, first ? nullptr : &context_, target.empty() ? nullptr : target.data(), kRequest, 0, 0,
          first ? nullptr : &in_description, 0, first ? &context_ : nullptr, &out_description, &attributes, nullptr);
      // A first call that fails leaves no context behind, so the flag is set only for the statuses
      // that create one; the destructor relies on it.
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS)) {
        have_context_ = true;
      }
      std::vector<char> token;
      if (out.pvBuffer) {
        // Schannel allocated this buffer, as kRequest asks. Copying and freeing it before the
        // status is looked at means that no return below can leak it.
        token.assign(static_cast<char*>(out.pvBuffer), static_cast<char*>(out.pvBuffer) + out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
      }
      // Nothing was consumed in this case, so it must be handled before KeepExtra, which would
      // find no extra buffer and drop the partial message.
      if (status == SEC_E_INCOMPLETE_MESSAGE) return WantHandshakeBytes(error);
      // The bytes it did not take are the start of the next message (or,
      // after the last step, of the data).
      if (!first) KeepExtra(in[1]);
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        info_.Reason = HandshakeFailure(status);
        error = TlsError(TLS_E_HANDSHAKE);
        return Step::kFailed;
      }
      output_.Append(token.data(), token.size());
      if (status == SEC_E_OK) return Step::kDone;
      if (in_size_ == 0 && status != SEC_I_INCOMPLETE_CREDENTIALS) return WantHandshakeBytes(error);
    }
  }

  // Takes the result of sending the last handshake bytes. If that failed, the session is of no use
  // and the certificate is not looked at.
  std::error_code Finish(const std::error_code& written) override {
    if (written) {
      info_.Reason = "connection lost during the TLS handshake: " + written.message();
      return written;
    }
    return HandshakeComplete();
  }

  std::error_code HandshakeReadFailed(const std::error_code& ec) override {
    // An orderly end of the stream is still a failure in mid-handshake, so eof becomes
    // connection_reset and cannot be taken for a normal close. Other errors pass through
    // unchanged.
    if (ec == asio::error::eof || ec == asio::error::connection_reset) {
      info_.Reason = "connection closed during the TLS handshake";
      return asio::error::connection_reset;
    }
    info_.Reason = "connection lost during the TLS handshake: " + ec.message();
    return ec;
  }

  // Records of the largest size, encrypted in place at the end of the
  // output.
  std::error_code Encrypt(const char* data, std::size_t size) override {
    const std::size_t record = sizes_.cbMaximumMessage;
    // Rounds up: with a largest record of 16384, 40000 bytes make 3 records of 16384, 16384 and
    // 7232. The limit comes from HandshakeComplete; before that it is 0 and the division has no
    // result.
    const std::size_t records = (size + record - 1) / record;
    std::vector<char>& out = output_.bytes;
    const std::size_t base = out.size();
    // Room for the worst case is made in one step, so the vector does not move while the loop
    // holds pointers into it. Output already waiting before base stays untouched.
    out.resize(base + size + records * (sizes_.cbHeader + sizes_.cbTrailer));
    std::size_t used = 0;
    for (std::size_t offset = 0; offset < size; offset += record) {
      const std::size_t n = std::min(record, size - offset);
      // Each record starts where the last one really ended, not at a fixed distance, so a short
      // trailer leaves no gap in the stream.
      char* at = out.data() + base + used;
      std::memcpy(at + sizes_.cbHeader, data + offset, n);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, at},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, at + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, at + sizes_.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(&context_, 0, &description, 0) != SEC_E_OK) {
        // Takes back all records of this call, including those already encrypted; what was queued
        // earlier can still be sent.
        out.resize(base);
        return asio::error::connection_aborted;
      }
      // The trailer may come out shorter than its room.
      used += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    }
    // Cuts off trailer room that was not needed. The total grows by encrypted bytes, with headers
    // and trailers, not by the size of the data.
    out.resize(base + used);
    output_.total += used;
    return {};
  }

  // Decrypts the records held until one gives data.
  Step Decrypt(asio::mutable_buffer into, std::size_t& count, std::error_code& error) override {
    // Plain text left from an earlier record goes out first. Decrypting before it is used up would
    // overwrite it, as plain_ holds one record's data at a time.
    if (plain_begin_ < plain_.size()) {
      count = TakePlain(into);
      return Step::kDone;
    }
    while (in_size_ > 0 && !peer_closed_) {
      // Schannel decrypts in place and needs the three empty buffers: it relabels the four as
      // header, data, trailer and bytes beyond the record, in an order found only by searching the
      // types.
      SecBuffer buffers[4] = {{static_cast<unsigned long>(in_size_), SECBUFFER_DATA, in_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &description, 0, nullptr);
      // Less than a whole record is held. The bytes stay where they are, and the way out below
      // makes room for the rest.
      if (status == SEC_E_INCOMPLETE_MESSAGE) break;
      // SEC_E_CONTEXT_EXPIRED counts as a normal close only after our own Shutdown; before it, the
      // same status falls to the error below.
      if (status == SEC_I_CONTEXT_EXPIRED || ((status == SEC_E_CONTEXT_EXPIRED) && shut_down_)) {
        peer_closed_ = true;  // the close alert
        break;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        error = asio::error::connection_aborted;
        return Step::kFailed;
      }
      const SecBuffer* data = nullptr;
      const SecBuffer* extra = nullptr;
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA) data = &buffer;
        if (buffer.BufferType == SECBUFFER_EXTRA) extra = &buffer;
      }
      const std::size_t plain_size = data ? data->cbBuffer : 0;
      // The data lies inside in_, so it has to be copied out before KeepExtra moves the remaining
      // bytes over it.
      if (plain_size > 0) plain_.assign(static_cast<char*>(data->pvBuffer), static_cast<char*>(data->pvBuffer) + plain_size);
      // Wine gives the peer's close alert as success without data.
      if (status == SEC_E_OK && plain_size == 0 && !extra) peer_closed_ = true;
      if (extra) {
        SecBuffer kept = *extra;
        kept.BufferType = SECBUFFER_EXTRA;
        KeepExtra(kept);
      } else {
        in_size_ = 0;
      }
      // Has to follow the step above: Renegotiate reads the handshake message from the front of
      // in_, where KeepExtra has just put it.
      if (status == SEC_I_RENEGOTIATE && !Renegotiate()) {
        error = asio::error::connection_aborted;
        return Step::kFailed;
      }
      if (!plain_.empty()) {
        count = TakePlain(into);
        return Step::kDone;
      }
    }
    // Reached only when no plain text is waiting, so the reader gets all data before the end. From
    // then on each call gives eof, even if bytes are still held.
    if (peer_closed_) {
      error = asio::error::eof;
      return Step::kFailed;
    }
    if (!MakeRoom()) {
      error = asio::error::message_size;
      return Step::kFailed;
    }
    return Step::kWantInput;
  }

  // Without the alert the end of the stream still tells the peer.
  void Shutdown() override {
    // Set first, so that it holds even when the token is refused and the method returns early;
    // Decrypt reads it.
    shut_down_ = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control_description{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&context_, &control_description) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_description{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    // The control token only marks the context as closing; this second call produces the alert
    // itself. It is queued in output_ and still has to be sent.
    InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0, nullptr,
                               &out_description, &attributes, nullptr);
    if (out.pvBuffer) {
      output_.Append(static_cast<char*>(out.pvBuffer), out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
    }
  }

  // Goes with Received: the caller fills the front of this room and then reports how much, never
  // more than the room's size. The room is not to be kept across a call of Handshake or Decrypt,
  // as either can enlarge in_ and move it.
  asio::mutable_buffer InputRoom() override { return asio::buffer(in_.data() + in_size_, in_.size() - in_size_); }

  std::error_code Received(std::size_t count) override {
    in_size_ += count;
    return {};
  }

  const TlsInfo& Info() const override { return info_; }

 private:
  // ISC_REQ_ALLOCATE_MEMORY is why each output buffer is released with FreeContextBuffer. The
  // manual validation flag leaves the certificate to HandshakeComplete. Every call on the context
  // uses this same set.
  static constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

  // TLS 1.2 and 1.3; a system that cannot offer 1.3 this way gets 1.2.
  bool AcquireCredentials() {
    for (const DWORD protocols : {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
      SCHANNEL_CRED credentials{};
      credentials.dwVersion = SCHANNEL_CRED_VERSION;
      credentials.grbitEnabledProtocols = protocols;
      // SCH_CRED_NO_DEFAULT_CREDS stops Schannel from choosing a client certificate from the
      // user's store on its own.
      credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
      char package[] = UNISP_NAME_A;
      TimeStamp expiry{};
      const SECURITY_STATUS status = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                               &credentials, nullptr, nullptr, &credentials_, &expiry);
      if (status == SEC_E_OK) {
        have_credentials_ = true;
        return true;
      }
      info_.Reason = "Schannel refused the client credentials (SSPI " + Hex(status) + ")";
    }
    return false;
  }

  // More of a handshake message is needed: room for it, within the limit.
  Step WantHandshakeBytes(std::error_code& error) {
    if (MakeRoom()) return Step::kWantInput;
    info_.Reason = "a handshake message too large";
    error = TlsError(TLS_E_HANDSHAKE);
    return Step::kFailed;
  }

  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= in_size_) {
      // The extra bytes are the tail of the input, known by their count: with 500 held and 120
      // extra, bytes 380 to 499 move to the front. The ranges can overlap, hence memmove. Without
      // an extra buffer all input was consumed.
      std::memmove(in_.data(), in_.data() + in_size_ - extra.cbBuffer, extra.cbBuffer);
      in_size_ = extra.cbBuffer;
    } else {
      in_size_ = 0;
    }
  }

  // Room behind the held bytes for more; false when a message would pass
  // the limit.
  bool MakeRoom() {
    if (in_size_ < in_.size()) return true;
    if (in_.size() >= kInputLimit) return false;
    // Doubles from 80 KiB through 160, 320 and 640, then stops at 1024 KiB instead of 1280. It
    // grows only when full, so a true result always means at least one free byte.
    in_.resize(std::min(in_.size() * 2, kInputLimit));
    return true;
  }

  // Fills in protocol, cipher and subject before trust is decided, so that a refused connection
  // can still be described from info_.
  std::error_code HandshakeComplete() {
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK ||
        QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK) {
      info_.Reason = "Schannel gave no session details";
      return TlsError(TLS_E_HANDSHAKE);
    }
    int version = 0;
    // The values are the protocol's own version numbers and rise with it, which makes the
    // comparison with 0x0303 below work. An unknown protocol leaves 0, is refused too, and is
    // shown by its raw number.
    if (connection.dwProtocol & SP_PROT_TLS1_3_CLIENT) version = 0x0304;
    else if (connection.dwProtocol & SP_PROT_TLS1_2_CLIENT) version = 0x0303;
    else if (connection.dwProtocol & SP_PROT_TLS1_1_CLIENT) version = 0x0302;
    else if (connection.dwProtocol & SP_PROT_TLS1_0_CLIENT) version = 0x0301;
    else if (connection.dwProtocol & SP_PROT_SSL3_CLIENT) version = 0x0300;
    if (version < 0x0303) {
      // Asked for 1.2 at least; a system may give less all the same.
      info_.Reason = "unsupported protocol " + (version ? TlsProtocolName(version) : Hex(static_cast<long>(connection.dwProtocol))) +
                     ": TLS 1.2 at least";
      return TlsError(TLS_E_HANDSHAKE);
    }
    info_.Protocol = TlsProtocolName(version);
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK && cipher.szCipherSuite[0]) {
      info_.Cipher = Narrow(cipher.szCipherSuite);
    } else {
      info_.Cipher = CipherName(connection);
    }

    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK || !certificate) {
      info_.Reason = "the server sent no certificate";
      return TlsError(TLS_E_UNTRUSTED);
    }
    char name[256] = {};
    CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, sizeof name);
    info_.SubjectCN = name;
    // Unchecked is a result of its own: the problem says so, Verified is not set, and the
    // connection goes on because the refusal below needs Verify.
    if (!settings_.Verify) {
      info_.Problem = CertificateProblem::kNotChecked;
      info_.Reason = CertificateProblemText(info_.Problem);
    } else {
      info_.Problem = CheckServerCertificate(certificate, extra_, settings_.ServerName, &info_.Reason);
      info_.Verified = info_.Problem == CertificateProblem::kNone;
    }
    CertFreeCertificateContext(certificate);
    // With ContinueUnverified a failed check lets the connection stand, but Problem and Reason
    // remain in info_ for the caller to see.
    if (settings_.Verify && !info_.Verified && !settings_.ContinueUnverified) {
      return TlsError(TLS_E_UNTRUSTED);
    }
    return {};
  }

  // Gives out as much as fits: 10000 bytes read into room for 4096 take three calls, of 4096, 4096
  // and 1808. The last one empties plain_, which lets Decrypt go on to the next record.
  std::size_t TakePlain(asio::mutable_buffer into) {
    const std::size_t n = std::min(into.size(), plain_.size() - plain_begin_);
    std::memcpy(into.data(), plain_.data() + plain_begin_, n);
    plain_begin_ += n;
    if (plain_begin_ == plain_.size()) {
      plain_.clear();
      plain_begin_ = 0;
    }
    return n;
  }

  // A handshake message after the handshake: TLS 1.3's session tickets
  // and key updates, taken by Schannel without an answer. One that needs an
  // answer (a renegotiation) is refused.
  bool Renegotiate() {
    SecBuffer in[2] = {{static_cast<unsigned long>(in_size_), SECBUFFER_TOKEN, in_size_ ? in_.data() : nullptr},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_description{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_description{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0,
                                                              &in_description, 0, nullptr, &out_description,
                                                              &attributes, nullptr);
    // Any token is freed and never queued, so nothing is sent to the peer from here. Its mere
    // presence means an answer was wanted, and that makes the result false.
    const bool answered = out.pvBuffer != nullptr && out.cbBuffer > 0;
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    KeepExtra(in[1]);
    return status == SEC_E_OK && !answered;
  }

  TlsSettings settings_;
  HCERTSTORE extra_ = nullptr;
  // Result of loading the CA file in the constructor, 0 when there was none to load or it went
  // well.
  int start_error_ = 0;
  CredHandle credentials_{};
  bool have_credentials_ = false;
  CtxtHandle context_{};
  bool have_context_ = false;
  // Header, trailer and largest data size of a record, known once the handshake is complete.
  SecPkgContext_StreamSizes sizes_{};
  TlsInfo info_;
  std::vector<char> in_;               // received, not yet decrypted: in_size_ bytes
  std::size_t in_size_ = 0;
  std::vector<char> plain_;            // decrypted, not yet read from plain_begin_
  std::size_t plain_begin_ = 0;
  bool shut_down_ = false;
  bool peer_closed_ = false;
};

}  // namespace

// Succeeds even when the CA file could not be loaded; that error appears when Start is called.
std::unique_ptr<TlsEngine> MakeTlsEngine(const TlsSettings& settings) {
  return std::make_unique<SchannelEngine>(settings);
}

// Uses the same loader as the engine's constructor but hands it no store, so a file can be tried
// without making an engine.
int CheckCaFile(const std::string& path, std::string* reason) { return LoadCaFile(path, nullptr, reason); }

// Schannel takes a client certificate from a certificate store only; one
// from PEM files is not built for it yet.
int CheckClientCertificate(const TlsSettings&, std::string* reason) {
  // The reason may be null here, for a caller that wants the code alone.
  if (reason) *reason = "client certificates are not supported by this build for Windows";
  return TLS_E_CLIENT_CERT;
}

}  // namespace tessiva::platform
