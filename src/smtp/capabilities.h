// What a server offers, as its 250 reply to EHLO lists it (RFC 5321,
// 4.1.1.1): the first line names the server, each further line one
// extension, a keyword and its parameters. Nothing else in the client
// remembers what the server offered: the client fills this once per
// connection and clears it whenever what it knew no longer holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// An extension the client has no field for: its keyword in upper case,
// its parameters as they came.
struct SmtpExtension {
  std::string keyword;
  std::vector<std::string> parameters;

  bool operator==(const SmtpExtension&) const = default;
};

struct SmtpCapabilities {
  // The server answered EHLO with 250; false before EHLO, after a
  // refusal (the session then speaks HELO) and on a new connection.
  bool extended = false;
  std::string server;  // the first line's text after the code

  bool size = false;            // SIZE (RFC 1870)
  std::uint64_t size_limit = 0;  // its fixed maximum; 0: none stated, or none readable
  bool eight_bit_mime = false;  // 8BITMIME (RFC 6152)
  bool pipelining = false;      // PIPELINING (RFC 2920)
  bool start_tls = false;       // STARTTLS (RFC 3207)
  bool auth = false;            // AUTH (RFC 4954)
  std::vector<std::string> auth_mechanisms;  // upper case, each once, in the order offered
  bool smtp_utf8 = false;                    // SMTPUTF8 (RFC 6531)
  bool enhanced_status_codes = false;        // ENHANCEDSTATUSCODES (RFC 2034)
  bool chunking = false;                     // CHUNKING (RFC 3030)
  bool dsn = false;                          // DSN (RFC 3461)
  std::vector<SmtpExtension> others;         // every other keyword, in the order offered

  bool operator==(const SmtpCapabilities&) const = default;
};

// The capabilities of a 250 reply to EHLO, from its lines as received
// (each with its code). Keywords are compared without regard to case;
// blanks and tabs separate the parameters, however many. A line that
// cannot be read as the standard says is taken as far as it can: a SIZE
// whose parameter is no number, or one too large for 64 bits, states no
// limit. Never raises.
SmtpCapabilities ParseCapabilities(std::span<const std::string_view> lines);

}  // namespace tessiva::smtp
