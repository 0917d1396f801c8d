#include "smtp/mime_boundary.h"

#include <algorithm>
#include <array>

#include "smtp/quoted_printable.h"
#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

std::string BoundaryNotInText(std::string boundary, const TextLineScan& scan, const RandomSource& random) {
  // Only the lines that begin with the boundary now can begin with a
  // longer one; of those only what follows it counts, and no more than a
  // boundary can grow by.
  const std::string delimiter = std::string("--").append(boundary);
  const std::size_t growth = kMaxBoundaryLength > boundary.size() ? kMaxBoundaryLength - boundary.size() : 0;
  std::vector<std::string> rests;
  scan([&](std::string_view line) {
    if (line.substr(0, delimiter.size()) == delimiter) rests.emplace_back(line.substr(delimiter.size(), growth));
  });

  while (!rests.empty()) {
    if (boundary.size() >= kMaxBoundaryLength) {
      throw SmtpException("No multipart boundary of at most " + std::to_string(kMaxBoundaryLength) +
                          " characters is free of the message text");
    }
    // A random character that no line has next, if there is one: then a
    // single character makes the boundary free.
    std::array<bool, 256> taken{};
    for (const std::string& rest : rests) {
      if (!rest.empty()) taken[static_cast<unsigned char>(rest.front())] = true;
    }
    const std::string start = RandomLettersAndDigits(1, random);
    const std::size_t first = kLettersAndDigits.find(start.front());
    char next = start.front();
    for (std::size_t step = 0; step < kLettersAndDigits.size(); ++step) {
      const char candidate = kLettersAndDigits[(first + step) % kLettersAndDigits.size()];
      if (!taken[static_cast<unsigned char>(candidate)]) {
        next = candidate;
        break;
      }
    }
    boundary += next;
    std::vector<std::string> still;
    for (std::string& rest : rests) {
      if (!rest.empty() && rest.front() == next) still.push_back(rest.substr(1));
    }
    rests = std::move(still);
  }
  return boundary;
}

TextLineScan WireLineScan(const std::vector<std::string>& lines, TransferEncoding encoding) {
  if (encoding != TransferEncoding::kQuotedPrintable) {
    return [&lines](const std::function<void(std::string_view)>& visit) {
      for (const std::string& line : lines) visit(line);
    };
  }
  return [&lines](const std::function<void(std::string_view)>& visit) {
    char wire[kQuotedPrintableLineLength];
    QuotedPrintableLine encoder;
    for (const std::string& line : lines) {
      for (encoder.Start(line); !encoder.Done();) visit(std::string_view(wire, encoder.Next(wire)));
    }
  };
}

std::string BoundaryNotInText(std::string boundary, const std::vector<std::string>& lines,
                              TransferEncoding encoding, const RandomSource& random) {
  return BoundaryNotInText(std::move(boundary), WireLineScan(lines, encoding), random);
}

}  // namespace tessiva::smtp
