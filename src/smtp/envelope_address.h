// The paths of MAIL FROM and RCPT TO and the domain of HELO, checked
// before they go on the wire: what stands between the brackets is one
// address and nothing else, within RFC 5321's limits (4.5.3.1), so that no
// setting can add a parameter or a second address to a command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::smtp {

inline constexpr std::size_t kMaxLocalPartLength = 64;
inline constexpr std::size_t kMaxDomainLength = 255;
inline constexpr std::size_t kMaxPathLength = 256;  // the brackets included

enum class EnvelopeAddressFault {
  kNone,
  kEmpty,             // nothing between the brackets
  kNotOneAddress,     // see ParseEnvelopeAddress
  kLocalPartTooLong,  // more than kMaxLocalPartLength octets before the "@"
  kDomainTooLong,     // more than kMaxDomainLength octets after it
  kPathTooLong,       // more than kMaxPathLength octets with its brackets
  kInternational,     // one address, but with a byte from 128 up: see ParseEnvelopeAddress
};

struct EnvelopeAddress {
  std::string address;  // what goes between the brackets
  EnvelopeAddressFault fault = EnvelopeAddressFault::kNone;

  bool Valid() const { return fault == EnvelopeAddressFault::kNone; }
};

// The address of a sender or recipient setting: of "Name <addr>" the part
// between the first "<" (wherever it stands, in quotes too) and the next
// ">", else the whole text; blanks around it are dropped, blanks inside the
// brackets are not. It is one address when it holds no blank, "<", ">" or
// control byte (below 32, and 127) outside a quoted local part ("john
// doe"@example.org), no control byte inside one, and nothing but blanks
// follows the ">". A local part without "@" and domain (a local relay's
// user name) is one address; an empty local part or domain is not. A
// quoted local part is followed by its "@" or by nothing; an unquoted one
// ends at the last "@". An address that is one and within the limits but
// holds a byte from 128 up (a UTF-8 local part, or a domain not in its
// ASCII form) is kInternational: RFC 6531 lets such an address go only
// with SMTPUTF8, which the client does not ask for. (So is one in code page
// 1252, whose letters a server would not read as meant either.)
EnvelopeAddress ParseEnvelopeAddress(std::string_view text);

// True when `address` holds a byte from 128 up: an address that only
// SMTPUTF8 lets go, in the envelope as in a header.
bool IsInternationalAddress(std::string_view address);

// A short English reason, for an exception's text.
std::string_view DescribeFault(EnvelopeAddressFault fault);

// A domain HELO may carry: 1 to kMaxDomainLength octets, none of them a
// blank or a control byte.
bool IsValidHeloDomain(std::string_view domain);

}  // namespace tessiva::smtp
