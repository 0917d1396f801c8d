// The byte stream under TAsyncSocket once a connection stands: plain TCP,
// or TLS over a lower transport (TCP, or anything else that carries
// bytes). All answer the same calls, so that the socket's users do not
// notice which one carries their bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/tls_settings.h"

namespace tessiva::platform {

class Transport {
 public:
  using IoDone = std::function<void(const std::error_code&, std::size_t)>;
  using Done = std::function<void(const std::error_code&)>;

  virtual ~Transport() = default;

  // Reads at least one byte of what has arrived into `into`; the end of
  // the stream comes as asio::error::eof. `into` must stay valid until `done`.
  virtual void AsyncReadSome(asio::mutable_buffer into, IoDone done) = 0;
  // Writes all of `data`, or fails. `data` must stay valid until `done`.
  virtual void AsyncWrite(asio::const_buffer data, IoDone done) = 0;
  // Ends this side's sending: the peer reads the end of the stream.
  virtual void AsyncShutdownSend(Done done) = 0;
  // Closes at once. `reset` drops unsent data and resets the connection
  // instead of ending it in order. Pending operations then complete with
  // asio::error::operation_aborted. The transport outlives its operations.
  virtual void Close(bool reset) = 0;
  // Stops the operations under way without closing: they complete with
  // asio::error::operation_aborted, or with what they had done already.
  virtual void Cancel() = 0;
  // Where its completions run.
  virtual asio::any_io_executor GetExecutor() = 0;
};

// Takes over a connected TCP socket.
std::shared_ptr<Transport> MakeTcpTransport(asio::ip::tcp::socket socket);

// A TLS client session over a lower transport, which it owns: a close or a
// cancel is the lower one's. Reads, writes and the close work once
// AsyncHandshake has succeeded; sending shuts down with the TLS close alert
// first. The records of one write go to the lower transport in one write.
class TlsTransport : public Transport {
 public:
  // The handshake and the certificate check. Fails with a TLS error
  // (socket_errors.h: TlsError) whose reason stands in Info(), or with the
  // error of the connection, a connection that ends during the handshake
  // as asio::error::connection_reset.
  virtual void AsyncHandshake(Done done) = 0;
  virtual const TlsInfo& Info() const = 0;
};

// Takes over a lower transport, on which no operation is under way, for a
// TLS session. Nothing is sent before AsyncHandshake.
std::shared_ptr<TlsTransport> MakeTlsTransport(std::shared_ptr<Transport> lower, const TlsSettings& settings);

// Checks a file of extra CA certificates before anything is sent: 0 when
// it holds at least one PEM certificate, else TLS_E_CAFILE_MISSING (it
// cannot be read) or TLS_E_CAFILE_INVALID (no PEM certificate in it), with
// the reason in `reason` where given.
int CheckCaFile(const std::string& path, std::string* reason = nullptr);

// Checks a client certificate and its key (TlsSettings) before anything
// is sent: 0 when the certificate file holds a certificate and the key
// file (the certificate's own where empty) its key, opened with the pass
// phrase where encrypted; else TLS_E_CLIENT_CERT, with the reason in
// `reason` where given.
int CheckClientCertificate(const TlsSettings& settings, std::string* reason = nullptr);

}  // namespace tessiva::platform
