/*
 * Builds a Message-ID value from random text and a domain. MakeMessageId first drops a trailing
 * dot, then has IsMessageIdDomain check the rest, so the right side is a checked name or the
 * fallback.
 */
#include "smtp/message_id.h"

#include <algorithm>

namespace tessiva::smtp {

namespace {

constexpr bool IsAtext(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// dtext: printable ASCII but "[", "]" and "\".
constexpr bool IsDtext(char c) { return c >= 33 && c <= 126 && c != '[' && c != ']' && c != '\\'; }

}  // namespace

bool IsMessageIdDomain(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    const std::string_view inside = domain.substr(1, domain.size() - 2);
    // An empty range passes, so "[]" is accepted.
    return std::all_of(inside.begin(), inside.end(), IsDtext);
  }
  // A dot at either end, or two together, would leave an empty atom.
  if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
  if (domain.find("..") != std::string_view::npos) return false;
  return std::all_of(domain.begin(), domain.end(), [](char c) { return c == '.' || IsAtext(c); });
}

std::string MakeMessageId(std::string_view domain, const RandomSource& random) {
  // A fully qualified name may end in its root's dot.
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  // At most one dot was removed: "a.." still ends in a dot here and becomes "localhost".
  const std::string_view right = IsMessageIdDomain(domain) ? domain : "localhost";
  std::string id = "<";
  id += RandomLettersAndDigits(kMessageIdRandomLength, random);
  id += '@';
  id += right;
  id += '>';
  return id;
}

}  // namespace tessiva::smtp
