// The parameters that ask for delivery status notifications (RFC 3461):
// RET and ENVID on MAIL FROM, NOTIFY and ORCPT on RCPT TO. Each function
// checks its value and gives the parameter as it goes on the command line
// ("NOTIFY=SUCCESS,FAILURE"), or a problem. They are sent only to a server
// that announces DSN; that choice is the client's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::smtp {

// xtext (RFC 3461 4): printable ASCII stays, but "+", "=" and every other
// byte go as "+" and two upper-case hex digits.
std::string EncodeXtext(std::string_view text);
// The bytes of an xtext; nothing when it is not one (a byte outside 33 to
// 126, a "=", a "+" not followed by two upper-case hex digits).
std::optional<std::string> DecodeXtext(std::string_view xtext);

enum class DsnProblem {
  kNone,
  kEmpty,              // no value, or an empty item in NOTIFY's list
  kUnknownKeyword,     // not one of the keywords the parameter knows
  kNeverWithOthers,    // NEVER beside SUCCESS, FAILURE or DELAY
  kNotAscii,           // an address with bytes beyond ASCII: rfc822 cannot carry it
  kTooLong,            // past the length RFC 3461 allows
  kInvalidMessageId,   // not "<...>" with printable ASCII inside
};

struct DsnParameter {
  DsnProblem problem = DsnProblem::kNone;
  std::string text;  // "NOTIFY=..." and so on; empty on a problem
};

// NOTIFY= from a comma-separated list of SUCCESS, FAILURE and DELAY (any
// subset, in any case and order), or NEVER alone. The keywords go in
// upper case in that order, each once.
DsnParameter NotifyParameter(std::string_view list);

// RET=FULL or RET=HDRS, the keyword in any case.
DsnParameter RetParameter(std::string_view keyword);

// ORCPT=rfc822;<the address in xtext>, the address without angle
// brackets. At most 500 characters after "ORCPT=" (RFC 3461 4.2).
DsnParameter OrcptParameter(std::string_view address);

// ENVID=<the Message-ID without its brackets, in xtext>: the message's
// own identifier, so that a report names the message it is about. At most
// 100 characters after "ENVID=" (RFC 3461 4.4).
DsnParameter EnvidParameter(std::string_view message_id);

}  // namespace tessiva::smtp
