// The Message-ID header's value (RFC 5322 3.6.4): "<" + 22 random letters
// and digits (131 bits) + "@" + the domain + ">", new for every message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "smtp/random_text.h"

namespace tessiva::smtp {

constexpr std::size_t kMessageIdRandomLength = 22;

// `domain` is the HELO domain; one that cannot stand on the right of a
// Message-ID (empty, blanks, 8-bit bytes, a line break) gives way to
// "localhost", so that the header stays well formed.
std::string MakeMessageId(std::string_view domain, const RandomSource& random);

// True for a dot-atom ("mail.example.com") or a domain literal
// ("[192.0.2.1]").
bool IsMessageIdDomain(std::string_view domain);

}  // namespace tessiva::smtp
