// A header field the user adds to the message (`/HEADER="Name: value"`):
// checked, then written through the field encoder like any other. A user
// field never stands in for one Tessiva writes itself, since two From or
// two Content-Type fields would make the message read differently in
// different programs; nor may its value hold a line break, which would
// start a field (or the body) of the user's making.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

enum class OwnHeaderProblem {
  kNone,
  kNoColon,       // no ":" between a name and a value
  kInvalidName,   // empty, or a byte outside printable ASCII (a blank too)
  kReservedName,  // a field Tessiva writes itself
  kInvalidValue,  // a CR, LF or NUL in the value
};

struct OwnHeader {
  OwnHeaderProblem problem = OwnHeaderProblem::kNone;
  std::vector<std::string> lines;  // the folded lines, without CR LF; empty on a problem
};

// RFC 5322's field name: printable ASCII (33 to 126) but ":".
bool IsFieldName(std::string_view name);

// From, To, Cc, Bcc, Subject, Date, Message-ID, MIME-Version, Sender,
// Reply-To, Return-Path and every Content-* field, in any case.
bool IsReservedFieldName(std::string_view name);

// `item` is "Name: value"; the blanks after the colon are not part of the
// value. The value's bytes beyond ASCII go as encoded words in `charset`.
OwnHeader CheckOwnHeader(std::string_view item, std::string_view charset);

}  // namespace tessiva::smtp
