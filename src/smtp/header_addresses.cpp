#include "smtp/header_addresses.h"

namespace tessiva::smtp {

namespace {

// The index after the comment, quoted string or domain literal that
// begins at `at`, whose closing character is `close`; backslashes escape
// the next byte. One that never closes runs to the end.
std::size_t SkipEnclosed(std::string_view text, std::size_t at, char close) {
  int depth = 1;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (close == ')' && text[i] == '(') {
      ++depth;
    } else if (text[i] == close && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// The inside of "<...>" without a route ("@a,@b:jane@x" -> "jane@x").
std::string AngleAddress(std::string_view inside) {
  std::string address;
  for (std::size_t i = 0; i < inside.size();) {
    const char c = inside[i];
    if (c == '(') {
      i = SkipEnclosed(inside, i, ')');
    } else if (c == '"' || c == '[') {
      const std::size_t end = SkipEnclosed(inside, i, c == '"' ? '"' : ']');
      address.append(inside.substr(i, end - i));
      i = end;
    } else if (c == ':' && !address.empty() && address.front() == '@') {
      address.clear();  // the route ends here
      ++i;
    } else {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') address += c;
      ++i;
    }
  }
  return address;
}

}  // namespace

std::vector<std::string> AddressesOfField(std::string_view value) {
  std::vector<std::string> addresses;
  std::string bare;   // the item's text outside comments and brackets
  std::string angle;  // its "<...>", when it has one
  bool has_angle = false;
  const auto end_item = [&] {
    std::string address = has_angle ? angle : bare;
    if (!address.empty()) addresses.push_back(std::move(address));
    bare.clear();
    angle.clear();
    has_angle = false;
  };
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '(') {
      i = SkipEnclosed(value, i, ')');
    } else if (c == '"' || c == '[') {
      const std::size_t end = SkipEnclosed(value, i, c == '"' ? '"' : ']');
      bare.append(value.substr(i, end - i));
      i = end;
    } else if (c == '<') {
      // To the ">" outside quotes.
      std::size_t end = i + 1;
      while (end < value.size() && value[end] != '>') {
        end = value[end] == '"' || value[end] == '(' ? SkipEnclosed(value, end, value[end] == '"' ? '"' : ')')
                                                     : end + 1;
      }
      angle = AngleAddress(value.substr(i + 1, std::min(end, value.size()) - i - 1));
      has_angle = true;
      i = end + 1;
    } else if (c == ',' || c == ';') {
      end_item();
      ++i;
    } else if (c == ':') {
      // What stood before is a group's name.
      bare.clear();
      angle.clear();
      has_angle = false;
      ++i;
    } else {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') bare += c;
      ++i;
    }
  }
  end_item();
  return addresses;
}

}  // namespace tessiva::smtp
