/*
 * Decides when a plain connection may change over to TLS, while the caller does the reading,
 * writing and cancelling. Begin stores the settings and checks for early failures, Continue names
 * the next step, PlainReadEnded judges how the plain read finished, and StartHandshake moves the
 * stage on so that Continue answers kWait from then on.
 */
#include "platform/tls_upgrade.h"

#include <utility>

#include <asio/error.hpp>

#include "platform/socket_errors.h"

namespace tessiva::platform {

namespace {

constexpr const char* kPlaintext = "unencrypted data received behind the request to start TLS";
constexpr const char* kClosedBefore = "connection closed before the TLS handshake";

}  // namespace

TlsUpgrade::Failure TlsUpgrade::Begin(const TlsSettings& settings, std::size_t bytes_held, bool receive_ended) {
  stage_ = Stage::kWaiting;
  settings_ = settings;
  read_cancelled_ = false;
  if (bytes_held > 0) return {TLS_E_PLAINTEXT, kPlaintext};
  // With Verify off the CA file is not checked, so a bad one does not fail the upgrade here.
  if (settings.Verify && !settings.CaFile.empty()) {
    Failure failure;
    if (const int error = CheckCaFile(settings.CaFile, &failure.reason)) {
      failure.error = static_cast<std::uint16_t>(error);
      return failure;
    }
  }
  if (receive_ended) return {WSAECONNRESET, kClosedBefore};
  return {};
}

TlsUpgrade::Next TlsUpgrade::Continue(bool writes_pending, bool reading) {
  if (stage_ != Stage::kWaiting || writes_pending) return Next::kWait;
  if (reading) {
    // Cancelling before the writes end would cut them off.
    if (read_cancelled_) return Next::kWait;
    // Makes the cancel a single request: later calls wait until reading is false, then give
    // kHandshake.
    read_cancelled_ = true;
    return Next::kCancelRead;
  }
  return Next::kHandshake;
}

TlsUpgrade::Failure TlsUpgrade::PlainReadEnded(const std::error_code& ec, std::size_t count) const {
  if (count > 0) return {TLS_E_PLAINTEXT, kPlaintext};
  // An aborted read is what kCancelRead leads to, so it is no failure unless bytes came with it.
  if (ec && ec != asio::error::operation_aborted) {
    return {ec == asio::error::eof ? std::uint16_t{WSAECONNRESET} : static_cast<std::uint16_t>(ToSocketError(ec)),
            kClosedBefore};
  }
  return {};
}

std::shared_ptr<TlsTransport> TlsUpgrade::StartHandshake(std::shared_ptr<Transport> plain) {
  stage_ = Stage::kHandshake;
  // Only builds the transport; the handshake runs when the caller invokes AsyncHandshake on it.
  return MakeTlsTransport(std::move(plain), settings_);
}

}  // namespace tessiva::platform
