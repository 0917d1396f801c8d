// Reading header fields back as a mail reader does: unfolding, RFC 2047
// encoded words, quoted strings, RFC 2231 parameters, quoted-printable.
// Written apart from the encoders and kept simple, so that a fault in one
// does not hide in the other.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp::decoding {

// Takes digits of either case and gives -1 for anything else, so callers test for >= 0 before they
// combine two digits into a byte.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Collects six bits per character and emits a byte whenever eight or more are waiting. "TWE="
// gives 18 bits, of which 16 become "Ma" and the last two are dropped. Reading ends at the first
// '=', and missing padding goes unnoticed. A character outside the alphabet fails the running test
// and returns the bytes read so far.
inline std::string Base64Decode(std::string_view text) {
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = alphabet.find(c);
    if (value == std::string_view::npos) {
      ADD_FAILURE() << "not base64: " << text;
      return bytes;
    }
    // Bits already emitted are not cleared. They move up and out of the unsigned value, which is
    // well defined, and the 0xFF mask below hides them until then.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// The encoding letter is kept as written, in either case. The bytes are in the word's own charset
// and are not converted, so callers compare them with the raw source bytes.
struct EncodedWord {
  std::string charset;
  char encoding;
  std::string bytes;
};

// "=?charset?Q?...?=" or "=?charset?B?...?=" as a whole token.
inline std::optional<EncodedWord> DecodeEncodedWord(std::string_view token) {
  if (token.size() < 8 || token.substr(0, 2) != "=?" || token.substr(token.size() - 2) != "?=") return std::nullopt;
  const std::string_view inner = token.substr(2, token.size() - 4);
  const std::size_t first = inner.find('?');
  // In "utf-8?Q?=C3=A4" the first '?' is at 5, the encoding letter at 6, the second '?' at 7, and
  // the data starts at 8.
  if (first == std::string_view::npos || first + 2 >= inner.size() || inner[first + 2] != '?') return std::nullopt;
  EncodedWord word{std::string(inner.substr(0, first)), inner[first + 1], {}};
  const std::string_view data = inner.substr(first + 3);
  // A further '?' means the token is not one single word, for example two words run together
  // without a blank. Such a token counts as plain text.
  if (data.find('?') != std::string_view::npos) return std::nullopt;
  if (word.encoding == 'B' || word.encoding == 'b') {
    word.bytes = Base64Decode(data);
  } else if (word.encoding == 'Q' || word.encoding == 'q') {
    // In Q data '_' stands for a blank, and '=' with two hex digits for one byte: "=FC" is 15 * 16
    // + 12 = 252. An '=' without two digits after it is kept as it is, so a faulty encoding shows
    // up as a difference in the decoded text.
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '_') {
        word.bytes += ' ';
      } else if (data[i] == '=' && i + 2 < data.size() && HexValue(data[i + 1]) >= 0 &&
                 HexValue(data[i + 2]) >= 0) {
        word.bytes += static_cast<char>(HexValue(data[i + 1]) * 16 + HexValue(data[i + 2]));
        i += 2;
      } else {
        word.bytes += data[i];
      }
    }
  } else {
    return std::nullopt;
  }
  return word;
}

inline bool IsWsp(char c) { return c == ' ' || c == '\t'; }

// The value of a field from its lines: unfolded (the line breaks taken
// out, nothing else) and without "Name: ". Checks the form of every line.
inline std::string FieldValue(const std::vector<std::string>& lines, std::string_view name) {
  // These checks do not stop the function, so a badly formed field still yields a value, and the
  // caller's own comparison reports as well.
  EXPECT_FALSE(lines.empty());
  std::string unfolded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The length is given because the set contains a NUL, at which a plain literal would end.
    EXPECT_EQ(lines[i].find_first_of(std::string_view("\r\n\0", 3)), std::string::npos) << "line " << i;
    if (i > 0) {
      EXPECT_TRUE(!lines[i].empty() && IsWsp(lines[i][0])) << "a continuation line begins with a blank: " << lines[i];
      EXPECT_TRUE(std::any_of(lines[i].begin(), lines[i].end(), [](char c) { return !IsWsp(c); }))
          << "line " << i << " holds only blanks";
    }
    unfolded += lines[i];
  }
  const std::string head = std::string(name) + ": ";
  EXPECT_EQ(unfolded.substr(0, head.size()), head);
  // The minimum keeps substr from throwing when the lines are shorter than the expected head, as
  // with no lines at all.
  return unfolded.substr(std::min(head.size(), unfolded.size()));
}

// Unstructured text: encoded words decoded, the blanks between two of them
// dropped, everything else as it stands. Each word's charset must be
// `charset`.
inline std::string DecodeText(std::string_view text, std::string_view charset) {
  std::string decoded;
  // A run of blanks is held back here until the next token shows whether it counts. Between two
  // encoded words it is dropped, so "=?utf-8?Q?a?= =?utf-8?Q?b?=" reads "ab". Next to a plain
  // token it is kept with its full length.
  std::string pending_blank;
  bool last_encoded = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    if (IsWsp(text[at])) {
      while (end < text.size() && IsWsp(text[end])) ++end;
      pending_blank = std::string(text.substr(at, end - at));
      at = end;
      // Blanks at the end have no token after them that would add them, so they are added here.
      if (at == text.size()) decoded += pending_blank;
      continue;
    }
    while (end < text.size() && !IsWsp(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    const std::optional<EncodedWord> word = DecodeEncodedWord(token);
    if (!(word && last_encoded)) decoded += pending_blank;
    pending_blank.clear();
    if (word) {
      // The comparison is exact, so a charset written in another case fails too. The limit of 75
      // characters for one encoded word is that of RFC 2047.
      EXPECT_EQ(word->charset, charset) << token;
      EXPECT_LE(token.size(), 75u) << token;
      decoded += word->bytes;
    } else {
      decoded += token;
    }
    last_encoded = word.has_value();
    at = end;
  }
  return decoded;
}

// The name is empty for an address that stands alone. The equality lets whole lists be compared in
// one check, and the output operator below makes a failing one readable.
struct DecodedMailbox {
  std::string name;
  std::string address;
  bool operator==(const DecodedMailbox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DecodedMailbox& m) {
  return out << "{\"" << m.name << "\", " << m.address << "}";
}

// A display name: quoted strings unquoted, encoded words decoded (the
// blanks between two of them dropped), other runs of blanks made one.
inline std::string DecodePhrase(std::string_view phrase, std::string_view charset) {
  std::string decoded;
  bool blank = false;
  bool last_encoded = false;
  for (std::size_t at = 0; at < phrase.size();) {
    if (IsWsp(phrase[at])) {
      blank = true;
      ++at;
      continue;
    }
    std::string piece;
    bool encoded = false;
    if (phrase[at] == '"') {
      ++at;
      // A backslash is dropped and the character after it taken as it is, so an escaped quote does
      // not end the string. Encoded words inside the quotes are not decoded, since this branch
      // never asks for them.
      while (at < phrase.size() && phrase[at] != '"') {
        if (phrase[at] == '\\') ++at;
        if (at < phrase.size()) piece += phrase[at++];
      }
      ++at;
    } else {
      std::size_t end = at;
      while (end < phrase.size() && !IsWsp(phrase[end]) && phrase[end] != '"') ++end;
      const std::string_view token = phrase.substr(at, end - at);
      if (const std::optional<EncodedWord> word = DecodeEncodedWord(token)) {
        EXPECT_EQ(word->charset, charset) << token;
        EXPECT_LE(token.size(), 75u) << token;
        piece = word->bytes;
        encoded = true;
      } else {
        piece = token;
      }
      at = end;
    }
    // Blanks before the first piece and after the last one vanish, and a run between two pieces
    // becomes one. Pieces that touch, such as a word directly followed by a quoted string, are
    // joined without a blank.
    if (blank && !decoded.empty() && !(encoded && last_encoded)) decoded += ' ';
    decoded += piece;
    blank = false;
    last_encoded = encoded;
  }
  return decoded;
}

// An address list: items split at commas outside quotes and angle
// brackets; "<addr>" at the end of an item is its address.
inline std::vector<DecodedMailbox> DecodeAddressList(std::string_view value, std::string_view charset) {
  std::vector<std::string_view> items;
  bool quoted = false;
  bool angle = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the quoted part.
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ',' && !angle) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last item has no comma after it. An empty value therefore gives one mailbox with both
  // parts empty, not an empty list.
  items.push_back(value.substr(start));
  std::vector<DecodedMailbox> mailboxes;
  for (std::string_view item : items) {
    while (!item.empty() && IsWsp(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsWsp(item.back())) item.remove_suffix(1);
    const std::size_t lt = item.rfind('<');
    if (!item.empty() && item.back() == '>' && lt != std::string_view::npos) {
      // For "Jo <a@b>" of 8 characters the '<' is at 3, so the address takes 8 - 3 - 2 = 3
      // characters from position 4. The blank left after "Jo" is dropped by DecodePhrase.
      mailboxes.push_back({DecodePhrase(item.substr(0, lt), charset),
                           std::string(item.substr(lt + 1, item.size() - lt - 2))});
    } else {
      mailboxes.push_back({"", std::string(item)});
    }
  }
  return mailboxes;
}

// The parameters after a MIME field's value, by name: quoted values
// unquoted (and their encoded words decoded), RFC 2231 values and their
// sections joined and percent-decoded. The charset of an extended value
// must be `charset`.
inline std::map<std::string, std::string> DecodeParameters(std::string_view value, std::string_view charset) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quoted) {
      if (value[i] == '\\') {
        ++i;
      } else if (value[i] == '"') {
        quoted = false;
      }
    } else if (value[i] == '"') {
      quoted = true;
    } else if (value[i] == ';') {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(value.substr(start));

  std::map<std::string, std::string> parameters;
  std::map<std::string, std::map<int, std::string>> sections;
  // Piece 0 is the field's own value, such as a media type, and is passed over.
  for (std::size_t p = 1; p < pieces.size(); ++p) {
    std::string_view piece = pieces[p];
    while (!piece.empty() && IsWsp(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsWsp(piece.back())) piece.remove_suffix(1);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      ADD_FAILURE() << "parameter without '=': " << piece;
      continue;
    }
    std::string attribute(piece.substr(0, equals));
    std::string_view raw = piece.substr(equals + 1);
    std::string text;
    // The stars are taken off from the right. "filename*1*" is first marked as extended and cut to
    // "filename*1", then split into section 1 and the name "filename".
    const bool extended = !attribute.empty() && attribute.back() == '*';
    if (extended) attribute.pop_back();
    if (!raw.empty() && raw.front() == '"') {
      EXPECT_FALSE(extended) << piece;
      for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\') ++i;
        text += raw[i];
      }
    } else {
      text = raw;
    }
    int section = -1;
    if (const std::size_t star = attribute.find('*'); star != std::string::npos) {
      // std::stoi throws when no number follows the star, which ends the test as a failure.
      section = std::stoi(attribute.substr(star + 1));
      attribute.resize(star);
    }
    if (extended) {
      // Only an undivided value (-1) or section 0 begins with the charset and language. In
      // "utf-8''%C3%A4" the quotes are at 5 and 6, so the data starts at 7.
      if (section <= 0) {
        const std::size_t quote1 = text.find('\'');
        const std::size_t quote2 = text.find('\'', quote1 + 1);
        EXPECT_EQ(text.substr(0, quote1), charset) << piece;
        text = text.substr(quote2 + 1);
      }
      std::string bytes;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
          bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
          i += 2;
        } else {
          bytes += text[i];
        }
      }
      text = bytes;
    } else {
      text = DecodeText(text, charset);
    }
    if (section < 0) {
      parameters[attribute] = text;
    } else {
      // The map sorts by number, so the sections may arrive in any order. The loop below then
      // demands 0, 1, 2 and so on without a gap.
      sections[attribute][section] = text;
    }
  }
  for (const auto& [attribute, parts] : sections) {
    std::string joined;
    int expected = 0;
    for (const auto& [number, part] : parts) {
      EXPECT_EQ(number, expected++) << attribute;
      joined += part;
    }
    parameters[attribute] = joined;
  }
  return parameters;
}

// Quoted-printable wire lines back to the text line they carry.
inline std::string DecodeQuotedPrintable(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // A soft break is an '=' at the end of a line, and it joins the next line without adding
    // anything: "Gr=C3=BC=" and "n" give the bytes of "Grün". A literal equals sign is no danger
    // to this test, since it travels as "=3D".
    const bool soft = !line.empty() && line.back() == '=';
    EXPECT_EQ(soft, n + 1 < lines.size()) << "only the last line lacks the soft break: " << line;
    if (soft) line.remove_suffix(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '=') {
        EXPECT_TRUE(i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) << line;
        text += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
        i += 2;
      } else {
        text += line[i];
      }
    }
  }
  return text;
}

// Latin-1 bytes as UTF-8, to compare with what Python's email package
// decodes.
inline std::string Latin1ToUtf8(std::string_view text) {
  std::string utf8;
  for (const char c : text) {
    // The conversion to unsigned matters where char is signed, because the comparison and the
    // shift would go wrong with negative values. The byte 0xFC becomes 0xC0 | 3 = 0xC3 and 0x80 |
    // 0x3C = 0xBC.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// A UTF-8 text from a u8 literal: the same bytes on every platform, also
// where narrow literals are another code page's.
inline std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

}  // namespace tessiva::smtp::decoding
