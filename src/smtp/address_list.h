// Address lists as users write them (From, To, Cc, Reply-To, Sender):
// items "Name <addr>", "<addr>" or a bare address, separated by commas.
// The reading is forgiving; it only has to find where the display names
// are, so that the field encoder can quote or encode them and leave
// everything else as it was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// One item of a list, as pieces of the text it was read from.
struct AddressListItem {
  std::string_view blank;     // blanks before it (after the comma)
  std::string_view name;      // the display name as written; empty: none
  std::string_view between;   // blanks between the name and the "<"
  std::string_view address;   // "<addr>" with its brackets, or the bare address
  std::string_view trailing;  // blanks after it, before the comma
};

// Splits at the commas outside quotes, comments and angle brackets (a
// quote or parenthesis that is never closed counts as a character). A
// piece with neither "@" nor "<" joins the piece after it, so that
// "Müller, Jürgen <j@example.com>" stays one item; pieces with no address
// after them stay as they are.
std::vector<AddressListItem> SplitAddressList(std::string_view value);

// True when RFC 5322 reads `name` as written: printable ASCII words (atoms,
// which may hold dots, and quoted strings), blanks and comments.
bool IsPhraseAsWritten(std::string_view name);

// The name a reader shows: a name written as one quoted string loses its
// quotes and backslash escapes; any other stays as written.
std::string DisplayNameOf(std::string_view name);

// True when a display name may go out unquoted: atoms of letters, digits
// and "!#$%&'*+-/=?^_`{|}~", separated by single spaces.
bool IsAtomPhrase(std::string_view name);

// The quoted string of a display name: backslashes before '"' and '\'.
std::string QuotedString(std::string_view text);

struct Mailbox {
  std::string display_name;  // as it should read; empty: none
  std::string address;       // without the angle brackets
  bool operator==(const Mailbox&) const = default;
};

// The items as mailboxes: display names as DisplayNameOf gives them, the
// addresses without their brackets; empty places between commas left out.
std::vector<Mailbox> ParseAddressList(std::string_view value);

}  // namespace tessiva::smtp
