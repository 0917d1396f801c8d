// Whether an address belongs to this machine, for the local address that
// connections are made from.
#pragma once

#include <string>

namespace tessiva::platform {

// Whether `text` is an IPv4 or IPv6 address at all, in the form the
// connector reads.
bool IsAddressText(const std::string& text);

// 0 when `text` is an address of this machine, one a socket can be bound
// to; else WSAEINVAL (no address at all) or the error the binding gave
// (WSAEADDRNOTAVAIL: not this machine's).
int CheckLocalAddress(const std::string& text);

}  // namespace tessiva::platform
