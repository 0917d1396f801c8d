// A TLS client session without any I/O of its own: the platform's library
// (OpenSSL on memory buffers, Schannel through SSPI) between the bytes
// received from the peer and the bytes to send to it. TlsTransport
// (tls_transport.cpp) carries those bytes over any lower Transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>

#include "platform/tls_settings.h"

namespace tessiva::platform {

// The bytes an engine has made for the peer, in order: whatever one call
// makes is taken as a whole and written in one write.
struct TlsOutput {
  std::vector<char> bytes;  // made, not yet taken
  std::uint64_t total = 0;  // every byte ever made

  void Append(const char* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    total += size;
  }
};

class TlsEngine {
 public:
  enum class Step {
    kDone,       // this part is complete
    kWantInput,  // more from the peer first: into InputRoom(), then Received()
    kFailed,     // the error says why; the session is over
  };

  virtual ~TlsEngine() = default;

  // A fault found before anything is sent (the CA file, the credentials);
  // none: an empty error.
  virtual std::error_code Start() = 0;
  // Takes the handshake on with what has been received. kDone: the last
  // records are made; Finish follows once they are written. kFailed:
  // decided now, while the library's errors are there to read; what was
  // made (an alert) still goes out.
  virtual Step Handshake(std::error_code& error) = 0;
  // The handshake's result once its last records are written, `written`
  // being the error of writing them: the certificate decision, and what
  // the session agreed on.
  virtual std::error_code Finish(const std::error_code& written) = 0;
  // What a handshake ended by a failed read of the lower transport (or of
  // the engine's input) reports; a failed write ends it through Finish.
  virtual std::error_code HandshakeReadFailed(const std::error_code& ec) = 0;

  // Encrypts all of `data` into the output. An error ends the session.
  virtual std::error_code Encrypt(const char* data, std::size_t size) = 0;
  // Decrypts into `into` (not empty): kDone with `count` > 0, kWantInput,
  // or kFailed with the error (asio::error::eof for the peer's close).
  virtual Step Decrypt(asio::mutable_buffer into, std::size_t& count, std::error_code& error) = 0;
  // The close alert into the output.
  virtual void Shutdown() = 0;

  // Room for received bytes; Received(n) takes the first n of it. Empty
  // never after kWantInput.
  virtual asio::mutable_buffer InputRoom() = 0;
  virtual std::error_code Received(std::size_t count) = 0;

  TlsOutput& Output() { return output_; }
  virtual const TlsInfo& Info() const = 0;

 protected:
  TlsOutput output_;
};

// The platform's engine for a client session with these settings.
std::unique_ptr<TlsEngine> MakeTlsEngine(const TlsSettings& settings);

}  // namespace tessiva::platform
