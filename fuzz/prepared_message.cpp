// A prepared message read in pieces of a size the input picks. The lines
// hold no CR and no LF (so the data has CR LF line ends only), and are the
// same however the message is cut; the size is the bytes of the lines with
// their CR LF. Unless a problem stopped the reading, the lines are exactly
// the message's lines with the Bcc fields (and their folded lines) left
// out of the header, by a model of the targets' own: no other field loses
// a line. The recipients are never empty and never given twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/prepared_message.h"

namespace {

using tessiva::smtp::PreparedMessageProblem;
using tessiva::smtp::PreparedMessageReader;

struct Result {
  std::vector<std::string> lines;
  PreparedMessageProblem problem;
  std::uint64_t size;
  std::vector<std::string> recipients;
  std::string sender;
};

Result ReadInPieces(std::string_view message, std::size_t piece) {
  Result result;
  PreparedMessageReader reader([&](std::string_view line) { result.lines.emplace_back(line); });
  for (std::size_t at = 0; at < message.size(); at += piece) reader.Read(message.substr(at, piece));
  reader.Finish();
  result.problem = reader.Problem();
  result.size = reader.Size();
  result.recipients = reader.Recipients();
  result.sender = reader.Sender();
  return result;
}

bool IsBccField(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(line.substr(0, colon));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return name == "bcc";
}

std::vector<std::string> Model(std::string_view message) {
  std::string text;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r') {
      text += '\n';
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      text += message[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> kept;
  bool header = true;
  bool in_bcc = false;
  for (const std::string& line : lines) {
    if (header && line.empty()) header = false;
    if (header) {
      const bool continuation = line.front() == ' ' || line.front() == '\t';
      if (!continuation) in_bcc = IsBccField(line);
      if (in_bcc) continue;
    }
    kept.push_back(line);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::size_t piece = input.TakeByte() % 16 + 1;
  const std::string_view message = input.Rest();

  const Result whole = ReadInPieces(message, message.size() + 1);
  const Result cut = ReadInPieces(message, piece);
  FUZZ_CHECK(cut.lines == whole.lines);
  FUZZ_CHECK(cut.problem == whole.problem);
  FUZZ_CHECK(cut.size == whole.size);
  FUZZ_CHECK(cut.recipients == whole.recipients);
  FUZZ_CHECK(cut.sender == whole.sender);

  std::uint64_t bytes = 0;
  for (const std::string& line : whole.lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(line.size() <= tessiva::smtp::kMaxLineOctets);
    bytes += line.size() + 2;
  }
  FUZZ_CHECK(whole.size == bytes);
  if (whole.problem == PreparedMessageProblem::kNone) FUZZ_CHECK(whole.lines == Model(message));

  for (std::size_t i = 0; i < whole.recipients.size(); ++i) {
    FUZZ_CHECK(!whole.recipients[i].empty());
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(whole.recipients[i] != whole.recipients[j]);
  }
  return 0;
}
