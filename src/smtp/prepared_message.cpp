#include "smtp/prepared_message.h"

#include <algorithm>

#include "platform/ascii.h"
#include "smtp/header_addresses.h"

namespace tessiva::smtp {

namespace {

bool HasByteBeyondAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

}  // namespace

void PreparedMessageReader::Read(std::string_view bytes) {
  while (!bytes.empty() && problem_ == PreparedMessageProblem::kNone) {
    if (pending_cr_) {
      // A CR and the LF after it end one line, even when the LF comes in
      // the next piece.
      pending_cr_ = false;
      EndLine();
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    Append(bytes.substr(0, end));
    if (end == std::string_view::npos) return;
    if (bytes[end] == '\r') {
      pending_cr_ = true;
    } else {
      EndLine();
    }
    bytes.remove_prefix(end + 1);
  }
}

void PreparedMessageReader::Finish() {
  if (problem_ != PreparedMessageProblem::kNone) return;
  if (pending_cr_ || !line_.empty()) {
    pending_cr_ = false;
    EndLine();
  }
  if (in_header_) EndField();
}

void PreparedMessageReader::Append(std::string_view bytes) {
  if (line_.size() + bytes.size() > kMaxLineOctets) {
    Fail(PreparedMessageProblem::kLineTooLong);
    return;
  }
  line_.append(bytes);
}

void PreparedMessageReader::EndLine() {
  if (problem_ != PreparedMessageProblem::kNone) return;
  if (in_header_) {
    HeaderLine(line_);
  } else {
    Emit(line_);
  }
  line_.clear();
}

void PreparedMessageReader::HeaderLine(const std::string_view line) {
  if (line.empty()) {
    // The end of the header; the body follows.
    EndField();
    in_header_ = false;
    Emit(line);
    return;
  }
  const bool continuation = line.front() == ' ' || line.front() == '\t';
  if (!continuation) {
    EndField();
    const std::size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    // The obsolete syntax allows blanks before the colon.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (platform::EqualsNoCaseAscii(name, "Bcc")) {
      field_ = Field::kBcc;
    } else if (platform::EqualsNoCaseAscii(name, "To") || platform::EqualsNoCaseAscii(name, "Cc")) {
      field_ = Field::kRecipients;
    } else if (platform::EqualsNoCaseAscii(name, "From")) {
      field_ = Field::kFrom;
    } else if (platform::EqualsNoCaseAscii(name, "Sender")) {
      field_ = Field::kSender;
    } else {
      field_ = Field::kOther;
    }
  }
  if (field_ != Field::kOther) {
    // A field's first line has its name up to the colon.
    const std::string_view value = continuation ? line : line.substr(line.find(':') + 1);
    if (field_value_.size() + value.size() > kMaxAddressFieldBytes) {
      Fail(PreparedMessageProblem::kAddressFieldTooLong);
      return;
    }
    field_value_.append(value);  // unfolded: the line break goes, the blank stays
  }
  if (field_ != Field::kBcc) Emit(line);
}

void PreparedMessageReader::EndField() {
  if (field_ == Field::kOther) return;
  const std::vector<std::string> addresses = AddressesOfField(field_value_);
  for (const std::string& address : addresses) {
    if (HasByteBeyondAscii(address)) addresses_utf8_ = true;
  }
  switch (field_) {
    case Field::kFrom:
      if (first_from_.empty() && !addresses.empty()) first_from_ = addresses.front();
      break;
    case Field::kSender:
      if (sender_.empty() && !addresses.empty()) sender_ = addresses.front();
      break;
    case Field::kRecipients:
    case Field::kBcc:
      for (const std::string& address : addresses) {
        if (known_recipients_.insert(address).second) recipients_.push_back(address);
      }
      break;
    case Field::kOther:
      break;
  }
  field_ = Field::kOther;
  field_value_.clear();
}

void PreparedMessageReader::Emit(std::string_view line) {
  if (HasByteBeyondAscii(line)) eight_bit_ = true;
  size_ += line.size() + 2;
  sink_(line);
}

void PreparedMessageReader::Fail(PreparedMessageProblem problem) {
  problem_ = problem;
  line_.clear();
  line_.shrink_to_fit();
  field_value_.clear();
}

std::string PreparedMessageReader::Sender() const { return sender_.empty() ? first_from_ : sender_; }

}  // namespace tessiva::smtp
