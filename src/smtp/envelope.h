// The envelope of a message: MAIL FROM and every RCPT TO, and how their
// replies decide. One exchange for both ways of sending it: the commands
// go in groups, every command at once where the server offers PIPELINING,
// else a group of one after the other; the replies are taken in order.
// It knows nothing of sockets: it says which commands go next, takes each
// reply, and says when the envelope is done and how it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::smtp {

// A recipient the server refused in the last RCPT TO request.
struct TRefusedRecipient {
  std::string Address;  // the path as sent, "<a@example.org>"
  std::string Reply;    // the reply line that refused it
  std::int32_t Code;    // that line's code
  bool operator==(const TRefusedRecipient&) const = default;
};

class EnvelopeExchange {
 public:
  // `mail_from`: the MAIL FROM command, none for recipients alone (the
  // RCPT TO request); `recipients`: their paths, "<a@example.org>".
  EnvelopeExchange(std::optional<std::string> mail_from, const std::vector<std::string>& recipients, bool pipelined);

  // The commands to send now: the next group. Empty once every command
  // has gone, or once the envelope is decided.
  std::vector<std::string> NextGroup();

  // What the reply just taken leads to.
  enum class Next : std::uint8_t {
    kReply,  // the next reply of the group is owed
    kGroup,  // the group is answered: NextGroup has the next one
    kDone,   // the envelope is decided (Result)
  };
  // The reply to the first command sent and not yet answered: its code,
  // whether it is one of that command's accepting codes, its last line.
  Next Take(std::int32_t code, bool accepted, const std::string& line);

  // Whether the command whose reply comes next is MAIL FROM (whose
  // accepting code is 250; a recipient's are 250 and 251).
  bool SenderNext() const { return has_sender_ && answered_ == 0; }
  // The command whose reply comes next; none once all are answered.
  const std::string* Unanswered() const;
  bool Pipelined() const { return pipelined_; }
  bool Decided() const { return decided_; }

  // 0 when the envelope was accepted, else the code of the refusal that
  // decides: MAIL FROM's, or the first refused recipient's.
  std::int32_t Result() const;
  // The recipients refused, in the order sent, with the reply line that
  // refused each. After a refused MAIL FROM the recipients' replies say
  // nothing of them, and none is listed.
  const std::vector<TRefusedRecipient>& Refused() const { return refused_; }

 private:
  std::vector<std::string> commands_;
  std::vector<std::string> paths_;  // of each command; MAIL FROM's empty
  bool has_sender_;
  bool pipelined_;
  std::size_t sent_ = 0;
  std::size_t answered_ = 0;
  std::int32_t sender_refusal_ = 0;
  bool decided_ = false;
  std::vector<TRefusedRecipient> refused_;
};

}  // namespace tessiva::smtp
