// The encoder of header fields: a field name and its value in, the folded
// physical lines out (without CR LF; every line after the first begins
// with a blank). Lines keep within 78 characters where a fold is possible
// and never pass 998. Plain ASCII stays exactly as it is; text with other
// bytes goes as RFC 2047 encoded words in the message's charset, and only
// the display names of an address list are ever encoded, never an address.
//
//   EncodeHeaderField("Subject", "Übersicht März 2024", "utf-8")
//     -> {"Subject: =?utf-8?Q?=C3=9Cbersicht_M=C3=A4rz?= 2024"}
//
// A CR or LF in a value is refused where the value enters the client; here
// it is encoded where the field allows that, and refused (SmtpException)
// where it does not (an address), so that no line ever holds one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "smtp/address_list.h"
#include "smtp/header_folder.h"  // the line limits

namespace tessiva::smtp {

enum class HeaderFieldKind { kUnstructured, kAddressList };

// From, To, Cc, Bcc, Reply-To, Sender and Return-Path (in any case) hold
// address lists; every other field is taken as unstructured text.
HeaderFieldKind KindOfHeaderField(std::string_view name);

// The field as its kind wants it.
std::vector<std::string> EncodeHeaderField(std::string_view name, std::string_view value, std::string_view charset);

// Text such as a Subject: folded at its blanks; the words that need it
// (bytes above 126, control characters, "=?", or too long for any line)
// become encoded words, neighbours merged into one run.
std::vector<std::string> EncodeUnstructuredField(std::string_view name, std::string_view value,
                                                 std::string_view charset);

// An address list as written: folded after its commas, and at blanks
// inside an item longer than a line. An item is rewritten only where its
// display name needs it: quoted when it is ASCII that RFC 5322 cannot read
// as written ("Doe, John"), encoded when it holds other bytes or "=?" (a
// name written as an encoded word reads as written, not as what it
// decodes to).
std::vector<std::string> EncodeAddressListField(std::string_view name, std::string_view value,
                                                std::string_view charset);

// The same for mailboxes given apart: "Name <address>", or the address
// alone when there is no name. Names of atoms go as they are, other ASCII
// names quoted, the rest encoded.
std::vector<std::string> EncodeAddressListField(std::string_view name, const std::vector<Mailbox>& mailboxes,
                                                std::string_view charset);

}  // namespace tessiva::smtp
