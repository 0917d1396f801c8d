// Header fields with MIME parameters (Content-Type, Content-Disposition):
// a value such as "application/pdf" and its parameters, folded like every
// header field. A plain ASCII parameter value goes quoted, '"' and '\'
// escaped, as readers have always read it. Any other value goes by
// RFC 2231, "filename*=utf-8''%C3%9Cbersicht.pdf", continued as
// "filename*0*=", "filename*1*=" ... when long; or, for the name= that
// older readers look for, as RFC 2047 words inside the quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

// How a value that is not plain ASCII goes.
enum class ParameterEncoding { kRfc2231, kRfc2047 };

struct MimeParameter {
  std::string name;  // a MIME token: "name", "filename", "charset", "boundary"
  std::string value;
  ParameterEncoding encoding = ParameterEncoding::kRfc2231;
};

// kSameLine: `Content-Type: text/plain; charset="utf-8"`, folded only where
// the line is full. kLineEach: every parameter on a line of its own, begun
// with a tab, as the parts of a multipart message have them.
enum class ParameterLayout { kSameLine, kLineEach };

// Raises SmtpException when `value` holds a control character or a byte
// above 126 (it goes as it is), when a parameter name is no MIME token or
// the charset cannot name one, and when a line would pass 998.
std::vector<std::string> EncodeParameterField(std::string_view field_name, std::string_view value,
                                              const std::vector<MimeParameter>& parameters,
                                              std::string_view charset, ParameterLayout layout);

// An attachment's "Content-Type: type;" with the name its reader shows,
// RFC 2047 where it is not plain ASCII.
std::vector<std::string> AttachmentContentTypeField(std::string_view content_type, std::string_view name,
                                                    std::string_view charset);

// An attachment's "Content-Disposition: attachment;" with the file name,
// RFC 2231 where it is not plain ASCII.
std::vector<std::string> AttachmentDispositionField(std::string_view file_name, std::string_view charset);

// The characters that set the direction text is shown in: U+061C, U+200E,
// U+200F, U+202A to U+202E and U+2066 to U+2069. In the name a reader shows
// for a file they make "rechnung\u202Efdp.exe" read "rechnungexe.pdf". Only
// a text in UTF-8 can hold them; ISO 8859-1 and code page 1252 have none.
bool HoldsDirectionControl(std::string_view text, std::string_view charset);

// The text with each of them written as "\u" and four hex digits
// ("\u202E"), so that a console line shows it rather than obeys it.
std::string EscapeDirectionControls(std::string_view text, std::string_view charset);

}  // namespace tessiva::smtp
