#include "smtp/mime_parameters.h"

#include <algorithm>
#include <cstddef>

#include "smtp/address_list.h"
#include "smtp/encoded_word.h"
#include "smtp/header_folder.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A parameter's token, with the blank before it and the ";" after it,
// still fits on a line of 78.
constexpr std::size_t kParameterRoom = kFoldedLineLength - 2;

constexpr bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

// RFC 2231's attribute-char: what an extended value holds unencoded.
constexpr bool IsAttributeChar(char c) { return IsTokenChar(c) && c != '*' && c != '\'' && c != '%'; }

// Printable ASCII that no reader takes for an encoded word: it goes as a
// quoted string.
bool IsPlainValue(std::string_view value) {
  return value.find("=?") == std::string_view::npos && std::all_of(value.begin(), value.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 32 && byte < 127;
         });
}

// "name*0=...", "name*1=..." from pieces that must not be divided: the
// escapes of a quoted value, or the percent-encoded characters of an
// extended one. `head` leads the first section.
std::vector<std::string> Sections(std::string_view name, bool extended, std::string_view head,
                                  const std::vector<std::string>& pieces) {
  const std::string_view closing = extended ? "" : "\"";
  std::vector<std::string> sections;
  std::size_t next = 0;
  do {
    std::string section(name);
    section.append("*").append(std::to_string(sections.size())).append(extended ? "*=" : "=\"");
    if (sections.empty()) section += head;
    bool any = false;
    // At least one piece, so that every section makes progress.
    while (next < pieces.size() &&
           (!any || section.size() + pieces[next].size() + closing.size() <= kParameterRoom)) {
      section += pieces[next++];
      any = true;
    }
    section += closing;
    sections.push_back(std::move(section));
  } while (next < pieces.size());
  return sections;
}

// The tokens of one parameter, quoted or by RFC 2231: one, or the
// sections of a continued value.
std::vector<std::string> ParameterTokens(const MimeParameter& parameter, std::string_view charset) {
  const std::string& value = parameter.value;
  if (IsPlainValue(value)) {
    std::string whole = parameter.name;
    whole.append("=").append(QuotedString(value));
    // As readers have always read it, however long, while a line holds it.
    if (whole.size() + 2 <= kLineLengthLimit) return {whole};
    std::vector<std::string> pieces;
    for (const char c : value) pieces.push_back(c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c));
    return Sections(parameter.name, false, {}, pieces);
  }

  if (!IsToken(charset) || charset.find_first_of("'*%") != std::string_view::npos) {
    throw SmtpException(std::string("Charset \"").append(charset).append("\" cannot name the charset of a parameter value"));
  }
  // Percent-encoded a character at a time, so that a section never ends
  // inside one.
  const bool utf8 = IsUtf8Charset(charset);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t length = CharacterLength(value, at, utf8);
    std::string piece;
    for (std::size_t i = at; i < at + length; ++i) {
      const auto byte = static_cast<unsigned char>(value[i]);
      if (IsAttributeChar(value[i])) {
        piece += value[i];
      } else {
        piece += '%';
        piece += kHexDigits[byte >> 4];
        piece += kHexDigits[byte & 0xF];
      }
    }
    pieces.push_back(std::move(piece));
    at += length;
  }
  const std::string head = std::string(charset) + "''";
  std::string whole = parameter.name;
  whole.append("*=").append(head);
  for (const std::string& piece : pieces) whole += piece;
  if (whole.size() <= kParameterRoom) return {whole};
  return Sections(parameter.name, true, head, pieces);
}

constexpr char32_t kArabicLetterMark = 0x061C;

// The direction control whose UTF-8 sequence begins at `at`, or 0.
char32_t DirectionControlAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at + 1 < text.size() && byte(at) == 0xD8 && byte(at + 1) == 0x9C) return kArabicLetterMark;
  // U+2000 to U+207F: E2, then 80 or 81, then a continuation byte.
  if (at + 2 >= text.size() || byte(at) != 0xE2 || (byte(at + 1) != 0x80 && byte(at + 1) != 0x81) ||
      (byte(at + 2) & 0xC0) != 0x80) {
    return 0;
  }
  const char32_t code = 0x2000 | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
  const bool control = code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                       (code >= 0x2066 && code <= 0x2069);
  return control ? code : 0;
}

}  // namespace

bool HoldsDirectionControl(std::string_view text, std::string_view charset) {
  if (!IsUtf8Charset(charset)) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (DirectionControlAt(text, at) != 0) return true;
  }
  return false;
}

std::string EscapeDirectionControls(std::string_view text, std::string_view charset) {
  if (!IsUtf8Charset(charset)) return std::string(text);
  std::string escaped;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = DirectionControlAt(text, at);
    if (code == 0) {
      escaped += text[at++];
      continue;
    }
    escaped += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) escaped += kHexDigits[(code >> shift) & 0xF];
    at += code == kArabicLetterMark ? 2 : 3;
  }
  return escaped;
}

std::vector<std::string> EncodeParameterField(std::string_view field_name, std::string_view value,
                                              const std::vector<MimeParameter>& parameters,
                                              std::string_view charset, ParameterLayout layout) {
  const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 && byte < 127;
  });
  if (!plain) {
    throw SmtpException(std::string("Header field ")
                            .append(field_name)
                            .append(" has a value with a control character or a byte above 126: refused"));
  }
  for (const MimeParameter& parameter : parameters) {
    if (!IsToken(parameter.name)) throw SmtpException(std::string("\"").append(parameter.name).append("\" is no parameter name"));
  }

  HeaderFolder folder(field_name);
  folder.Put(" ", std::string(value) + (parameters.empty() ? "" : ";"));
  // Where a parameter's token begins: its own line, or after a blank.
  const auto begin_token = [&]() -> std::string_view {
    if (layout == ParameterLayout::kSameLine) return " ";
    folder.Fold("\t");
    return {};
  };
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const MimeParameter& parameter = parameters[i];
    const std::string_view separator = i + 1 < parameters.size() ? ";" : "";
    if (parameter.encoding == ParameterEncoding::kRfc2047 && !IsPlainValue(parameter.value)) {
      // Inside the quotes only letters, digits and "!*+-/" go unencoded.
      const std::string_view blank = begin_token();
      folder.PutEncoded(blank, parameter.value, charset, EncodedWordContext::kPhrase,
                        std::string(parameter.name).append("=\""), std::string("\"").append(separator));
      continue;
    }
    const std::vector<std::string> tokens = ParameterTokens(parameter, charset);
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      const std::string_view blank = begin_token();
      folder.Put(blank, tokens[j] + std::string(j + 1 < tokens.size() ? ";" : separator));
    }
  }
  return folder.TakeLines();
}

std::vector<std::string> AttachmentContentTypeField(std::string_view content_type, std::string_view name,
                                                    std::string_view charset) {
  return EncodeParameterField("Content-Type", content_type,
                              {{"name", std::string(name), ParameterEncoding::kRfc2047}}, charset,
                              ParameterLayout::kLineEach);
}

std::vector<std::string> AttachmentDispositionField(std::string_view file_name, std::string_view charset) {
  return EncodeParameterField("Content-Disposition", "attachment",
                              {{"filename", std::string(file_name), ParameterEncoding::kRfc2231}}, charset,
                              ParameterLayout::kLineEach);
}

}  // namespace tessiva::smtp
