// The addresses of an address field as RFC 5322 (3.4) writes them, for the
// envelope of a message prepared elsewhere: mailboxes with or without a
// display name, quoted names, comments, groups ("Team: a@x, b@y;") and
// route addresses of the obsolete syntax. The field encoder's reader
// (address_list.h) is made for what users type on the command line and
// keeps what it does not know as written; this one takes every mailbox
// out of what another program wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// The addr-specs in the order they stand, without angle brackets, blanks
// or comments ("Jane (work) <jane@example.com>" -> "jane@example.com").
// A group's name is no address; an empty group gives none. `value` is the
// field's value unfolded (its CR LF removed) or not.
std::vector<std::string> AddressesOfField(std::string_view value);

}  // namespace tessiva::smtp
