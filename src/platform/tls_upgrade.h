// TAsyncSocket's upgrade of a standing connection to TLS (STARTTLS): it
// waits until the unencrypted writes have ended and the unencrypted read
// is stopped, then runs the handshake over the plain transport. Unencrypted
// bytes received behind the request fail it: they could not have come from
// the server it asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/tls_settings.h"
#include "platform/transport.h"

namespace tessiva::platform {

class TlsUpgrade {
 public:
  // What ended an upgrade: an error number (socket_errors.h) and why.
  struct Failure {
    std::uint16_t error = 0;
    std::string reason;
    explicit operator bool() const { return error != 0; }
  };
  // What the socket does next while the upgrade waits.
  enum class Next {
    kWait,        // for the writes, or for the cancelled read to end
    kCancelRead,  // the writes are done: stop the plain read
    kHandshake,   // nothing is under way: StartHandshake, then its handshake
  };

  bool Running() const { return stage_ != Stage::kNone; }
  bool Waiting() const { return stage_ == Stage::kWaiting; }

  // The request, with what the connection holds now: a failure ends the
  // upgrade before it began.
  Failure Begin(const TlsSettings& settings, std::size_t bytes_held, bool receive_ended);
  // Called whenever an unencrypted write or the read ends.
  Next Continue(bool writes_pending, bool reading);
  // The plain read's end while waiting: a failure, or none when it was the
  // cancel (then Continue again).
  Failure PlainReadEnded(const std::error_code& ec, std::size_t count) const;
  // The TLS session over the plain transport, for its handshake.
  std::shared_ptr<TlsTransport> StartHandshake(std::shared_ptr<Transport> plain);
  void End() { stage_ = Stage::kNone; }

 private:
  enum class Stage { kNone, kWaiting, kHandshake };

  Stage stage_ = Stage::kNone;
  TlsSettings settings_;
  bool read_cancelled_ = false;
};

}  // namespace tessiva::platform
