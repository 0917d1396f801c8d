#include "smtp/address_list.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tessiva::smtp {

namespace {

constexpr bool IsWsp(char c) { return c == ' ' || c == '\t'; }

constexpr bool IsAtext(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Printable ASCII or a blank: what a quoted string or a comment may hold.
constexpr bool IsQuotable(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 32 && byte < 127) || c == '\t';
}

std::string_view TrimWsp(std::string_view text) {
  while (!text.empty() && IsWsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWsp(text.back())) text.remove_suffix(1);
  return text;
}

enum class Bytes { kAny, kQuotable };

// Reads the quoted string or comment that begins at `at`; returns the
// index after its end, or npos when it does not end, or holds a byte no
// quoted string may hold where only those count.
std::size_t SkipQuotedOrComment(std::string_view text, std::size_t at, Bytes allowed) {
  const bool quote = text[at] == '"';
  const auto ok = [allowed](char c) { return allowed == Bytes::kAny || IsQuotable(c); };
  int depth = 1;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!ok(c)) return std::string_view::npos;
    if (c == '\\') {
      if (++i == text.size() || !ok(text[i])) return std::string_view::npos;
    } else if (quote && c == '"') {
      return i + 1;
    } else if (!quote && c == '(') {
      ++depth;
    } else if (!quote && c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The start of the "<" that opens the final "<...>" of an item, outside
// quotes and comments; npos when there is none.
std::size_t AngleAddressStart(std::string_view core) {
  if (core.empty() || core.back() != '>') return std::string_view::npos;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < core.size(); ++i) {
    if (core[i] == '"' || core[i] == '(') {
      // One that does not end is only a character.
      const std::size_t end = SkipQuotedOrComment(core, i, Bytes::kAny);
      if (end != std::string_view::npos) i = end - 1;
    } else if (core[i] == '<') {
      start = i;
    }
  }
  return start;
}

AddressListItem MakeItem(std::string_view piece) {
  AddressListItem item;
  const std::string_view core = TrimWsp(piece);
  const std::size_t core_at = core.empty() ? piece.size() : static_cast<std::size_t>(core.data() - piece.data());
  item.blank = piece.substr(0, core_at);
  item.trailing = piece.substr(core_at + core.size());
  const std::size_t angle = AngleAddressStart(core);
  if (angle == std::string_view::npos) {
    item.address = core;
    return item;
  }
  const std::string_view before = core.substr(0, angle);
  item.name = TrimWsp(before);
  item.between = before.substr(item.name.size());
  item.address = core.substr(angle);
  return item;
}

}  // namespace

std::vector<AddressListItem> SplitAddressList(std::string_view value) {
  // The pieces between commas that stand outside quotes, comments and
  // angle brackets. An unbalanced one leaves the rest as one piece.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t start = 0;
  bool in_angle = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"' || c == '(') {
      // One that does not end is only a character.
      const std::size_t end = SkipQuotedOrComment(value, i, Bytes::kAny);
      if (end != std::string_view::npos) i = end - 1;
    } else if (c == '<') {
      in_angle = true;
    } else if (c == '>') {
      in_angle = false;
    } else if (c == ',' && !in_angle) {
      pieces.emplace_back(start, i);
      start = i + 1;
    }
  }
  pieces.emplace_back(start, value.size());

  const auto text = [&](std::size_t first, std::size_t last) {
    return value.substr(pieces[first].first, pieces[last].second - pieces[first].first);
  };
  const auto has_address = [](std::string_view piece) { return piece.find_first_of("@<") != std::string_view::npos; };
  const auto is_blank = [](std::string_view piece) { return TrimWsp(piece).empty(); };

  std::vector<AddressListItem> items;
  for (std::size_t first = 0; first < pieces.size();) {
    std::size_t last = first;
    if (!is_blank(text(first, first))) {
      while (last + 1 < pieces.size() && !has_address(text(first, last)) && !is_blank(text(last + 1, last + 1))) {
        ++last;
      }
    }
    if (last > first && !has_address(text(first, last))) last = first;  // no address follows: as written
    items.push_back(MakeItem(text(first, last)));
    first = last + 1;
  }
  return items;
}

bool IsPhraseAsWritten(std::string_view name) {
  if (TrimWsp(name).empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (IsWsp(c)) {
      ++i;
    } else if (c == '"' || c == '(') {
      i = SkipQuotedOrComment(name, i, Bytes::kQuotable);
      if (i == std::string_view::npos) return false;
    } else if (IsAtext(c) || c == '.') {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

std::string DisplayNameOf(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && SkipQuotedOrComment(name, 0, Bytes::kAny) == name.size()) {
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\') ++i;
      unquoted += name[i];
    }
    return unquoted;
  }
  return std::string(name);
}

bool IsAtomPhrase(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  if (name.find("  ") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || IsAtext(c); });
}

std::string QuotedString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::vector<Mailbox> ParseAddressList(std::string_view value) {
  std::vector<Mailbox> mailboxes;
  for (const AddressListItem& item : SplitAddressList(value)) {
    std::string_view address = item.address;
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
      address = address.substr(1, address.size() - 2);
    }
    if (address.empty() && item.name.empty()) continue;  // an empty place between two commas
    mailboxes.push_back({DisplayNameOf(item.name), std::string(address)});
  }
  return mailboxes;
}

}  // namespace tessiva::smtp
