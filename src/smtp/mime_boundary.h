// The multipart boundary must not begin any line of the text: such a line
// would end the text part early (a text quoting an earlier message, or two
// messages sent in the same minute).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/random_text.h"
#include "smtp/transfer_encoding.h"

namespace tessiva::smtp {

// RFC 2046 5.1.1: a boundary has at most 70 characters.
constexpr std::size_t kMaxBoundaryLength = 70;

// Offers the text's lines one at a time to `visit`, as they go on the
// wire: a quoted-printable text has lines of its own (a long text line
// breaks into several, and any of them may begin with "--").
using TextLineScan = std::function<void(const std::function<void(std::string_view line)>& visit)>;

// The wire lines of a text sent in `encoding`; the scan refers to `lines`,
// which must outlive it.
TextLineScan WireLineScan(const std::vector<std::string>& lines, TransferEncoding encoding);

// `boundary` as it is when no line of the text begins with "--" followed
// by it; otherwise lengthened by random letters and digits until none
// does. The text is scanned once. Raises SmtpException when the boundary
// would pass 70 characters: each added character is one that no line has
// next, while there is one, so only a text made for it can do that.
std::string BoundaryNotInText(std::string boundary, const TextLineScan& scan, const RandomSource& random);
std::string BoundaryNotInText(std::string boundary, const std::vector<std::string>& lines,
                              TransferEncoding encoding, const RandomSource& random);

}  // namespace tessiva::smtp
