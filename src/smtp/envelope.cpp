#include "smtp/envelope.h"

#include <utility>


namespace tessiva::smtp {

EnvelopeExchange::EnvelopeExchange(std::optional<std::string> mail_from, const std::vector<std::string>& recipients,
                                   bool pipelined)
    : has_sender_(mail_from.has_value()), pipelined_(pipelined) {
  commands_.reserve(recipients.size() + 1);
  paths_.reserve(recipients.size() + 1);
  if (mail_from) {
    commands_.push_back(std::move(*mail_from));
    paths_.emplace_back();
  }
  for (const std::string& path : recipients) {
    commands_.push_back("RCPT TO:" + path);
    paths_.push_back(path);
  }
  decided_ = commands_.empty();
}

std::vector<std::string> EnvelopeExchange::NextGroup() {
  if (decided_ || answered_ < sent_) return {};  // the group before is still owed its replies
  const std::size_t end = pipelined_ ? commands_.size() : sent_ + 1;
  std::vector<std::string> group(commands_.begin() + static_cast<std::ptrdiff_t>(sent_),
                                 commands_.begin() + static_cast<std::ptrdiff_t>(end));
  sent_ = end;
  return group;
}

EnvelopeExchange::Next EnvelopeExchange::Take(std::int32_t code, bool accepted, const std::string& line) {
  const std::size_t index = answered_++;
  if (has_sender_ && index == 0) {
    sender_refusal_ = accepted ? 0 : code;
  } else if (sender_refusal_ == 0 && !accepted) {
    refused_.push_back({paths_[index], line, code});
  }
  // One by one, a refused MAIL FROM ends the envelope: no recipient is
  // sent for a message the server will not take.
  const bool over = answered_ == commands_.size() || (!pipelined_ && sender_refusal_ != 0);
  if (over) {
    decided_ = true;
    return Next::kDone;
  }
  return answered_ < sent_ ? Next::kReply : Next::kGroup;
}

const std::string* EnvelopeExchange::Unanswered() const {
  return answered_ < sent_ ? &commands_[answered_] : nullptr;
}

std::int32_t EnvelopeExchange::Result() const {
  if (sender_refusal_ != 0) return sender_refusal_;
  return refused_.empty() ? 0 : refused_.front().Code;
}

}  // namespace tessiva::smtp
