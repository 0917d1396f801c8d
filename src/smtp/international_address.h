// An address as the envelope carries it when it may hold more than ASCII
// (RFC 6531): the domain in A-labels, which every server reads, and the
// local part as written, which only a server with SMTPUTF8 may take when
// it holds bytes beyond ASCII. So a domain of its own never needs
// SMTPUTF8; a local part such as "jürgen" always does.
//
//   ToEnvelopeForm("jürgen@bücher.example")
//     -> {"jürgen", "bücher.example", "jürgen@xn--bcher-kva.example", true}
#pragma once

#include <string>
#include <string_view>

namespace tessiva::smtp {

enum class InternationalAddressProblem {
  kNone,
  kNoAt,            // no "@" to split at
  kEmptyLocalPart,
  kEmptyDomain,
  kInvalidUtf8,     // a local part with bytes beyond ASCII that are not UTF-8
  kInvalidDomain,   // the domain has no A-label form
};

struct InternationalAddress {
  InternationalAddressProblem problem = InternationalAddressProblem::kNone;
  std::string local_part;       // as written
  std::string domain;           // as written
  std::string envelope;         // local part "@" the domain in A-labels; empty on a problem
  bool needs_smtputf8 = false;  // the local part holds bytes beyond ASCII
};

// `address` without angle brackets. It splits at the last "@", since a
// quoted local part may hold one of its own; a domain literal
// ("[192.0.2.1]") stays as it is.
InternationalAddress ToEnvelopeForm(std::string_view address);

}  // namespace tessiva::smtp
