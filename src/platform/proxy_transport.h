// A tunnel through a proxy as a transport: the proxy's handshake over a
// lower transport connected to the proxy; once the proxy has connected to
// the server, the lower transport carries the server's bytes as they are,
// so that TLS (from the start or by STARTTLS) runs above it unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/proxy_handshake.h"
#include "platform/transport.h"

namespace tessiva::platform {

// The transport that carries the tunnel, or the error: a PROXY_E_ number
// (ProxyError) with its reason, or the lower transport's.
using TunnelOpened =
    std::function<void(const std::error_code& ec, std::shared_ptr<Transport> tunnel, const std::string& reason)>;

// Runs `handshake` over `lower`, on which no operation is under way.
// Closing `lower` ends it: `opened` then comes with operation_aborted.
void AsyncOpenTunnel(std::shared_ptr<Transport> lower, std::unique_ptr<ProxyHandshake> handshake,
                     TunnelOpened opened);

// The handshake for `proxy` to reach `host` (a name the proxy resolves, or
// an address) on `port`.
std::unique_ptr<ProxyHandshake> MakeProxyHandshake(const ProxyAddress& proxy, const std::string& host,
                                                   std::uint16_t port);

// One of the PROXY_E_ numbers as an error code; ToSocketError gives it back.
std::error_code ProxyError(int code);

}  // namespace tessiva::platform
