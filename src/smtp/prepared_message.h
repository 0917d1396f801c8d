// A message prepared elsewhere, complete with its header (RFC 5322), read
// as it is to be sent: in pieces of any size, so that a message of any size
// is read with the memory of one line (a header field that holds
// addresses is kept until it ends, up to kMaxAddressFieldBytes).
//
// What the reader gives:
// - the lines, each once it has ended, without its line end: a CR LF, a
//   bare LF and a bare CR all end a line, so that the data has CR LF only;
// - the header without its Bcc fields (their folded lines too): the blind
//   recipients are in the envelope and nowhere in what the others get;
// - the envelope it names: the sender from Sender, or else the first
//   address of From; the recipients of To, Cc and Bcc, each once;
// - whether the lines hold bytes beyond ASCII (BODY=8BITMIME) and whether
//   an address does (SMTPUTF8, RFC 6531);
// - the size as SIZE counts it (message_size.h): every line sent with its
//   CR LF, nothing for dot-stuffing.
// A line longer than 998 octets (RFC 5322 2.1.1) is a problem: a server
// may cut or refuse it, so the message cannot be sent as it is. From the
// first problem on, the reader gives no more lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessiva::smtp {

constexpr std::size_t kMaxLineOctets = 998;
constexpr std::size_t kMaxAddressFieldBytes = 1 << 20;

enum class PreparedMessageProblem {
  kNone,
  kLineTooLong,           // a line of more than kMaxLineOctets
  kAddressFieldTooLong,   // From, Sender, To, Cc or Bcc past kMaxAddressFieldBytes
};

class PreparedMessageReader {
 public:
  // Gets each line to send, without its CR LF.
  using LineSink = std::function<void(std::string_view line)>;

  explicit PreparedMessageReader(LineSink sink) : sink_(std::move(sink)) {}

  // The next bytes of the message.
  void Read(std::string_view bytes);
  // After the last bytes: a last line without a line end ends here.
  void Finish();

  PreparedMessageProblem Problem() const { return problem_; }
  bool HasEightBitBytes() const { return eight_bit_; }
  bool AddressesNeedSmtpUtf8() const { return addresses_utf8_; }
  // Sender's address, or else From's first; empty when there is none.
  std::string Sender() const;
  // To, Cc and Bcc in the order they stand; an address given twice, once.
  const std::vector<std::string>& Recipients() const { return recipients_; }
  // The bytes of the lines given, each with its CR LF.
  std::uint64_t Size() const { return size_; }

 private:
  enum class Field { kOther, kFrom, kSender, kRecipients, kBcc };

  void Append(std::string_view bytes);
  void EndLine();
  void HeaderLine(std::string_view line);
  void EndField();
  void Emit(std::string_view line);
  void Fail(PreparedMessageProblem problem);

  LineSink sink_;
  std::string line_;
  bool pending_cr_ = false;
  bool in_header_ = true;
  Field field_ = Field::kOther;
  std::string field_value_;  // of an address field, unfolded
  PreparedMessageProblem problem_ = PreparedMessageProblem::kNone;
  bool eight_bit_ = false;
  bool addresses_utf8_ = false;
  std::string sender_;
  std::string first_from_;
  std::vector<std::string> recipients_;
  std::unordered_set<std::string> known_recipients_;  // a long list looked up in constant time
  std::uint64_t size_ = 0;
};

}  // namespace tessiva::smtp
