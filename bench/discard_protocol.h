// The server side of an SMTP session that keeps nothing and answers at
// once: "354" to DATA, "250" at the end of the data, "221" to QUIT, the
// configured replies to EHLO and RSET, "220" to STARTTLS where it is
// offered, and "250" to everything else. It is given the client's bytes
// block by block, as they arrive, and looks at the data only for its end.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::bench {

class DiscardProtocol {
 public:
  // The reply to RSET, whole lines with their CR LF; a long one makes work
  // for a client's reply reader.
  std::string rset_reply = "250 ok\r\n";
  // The reply to EHLO, whole lines; the extensions the server names.
  std::string ehlo_reply = "250 ok\r\n";
  // Whether STARTTLS is accepted; else it is refused with 454.
  bool starttls_offered = false;

  // Takes the next bytes the client sent and appends the replies owed to
  // `replies`. Returns false once QUIT has been answered, or STARTTLS
  // accepted (StartTlsAccepted() tells which): the caller closes the
  // connection or begins the handshake. Bytes after an accepted STARTTLS
  // are dropped: sent before the handshake, they must not count as sent
  // under it.
  bool Take(std::string_view block, std::string& replies) {
    while (!block.empty()) {
      if (in_data_) {
        const std::size_t end = DataEnd(block);
        if (end == std::string_view::npos) return true;
        block.remove_prefix(end);
        in_data_ = false;
        replies += "250 discarded\r\n";
        continue;
      }
      const std::size_t line_end = block.find('\n');
      line_.append(block.substr(0, line_end));
      if (line_end == std::string_view::npos) return true;
      block.remove_prefix(line_end + 1);
      std::string verb = line_.substr(0, 4);
      line_.clear();
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "DATA") {
        in_data_ = true;
        tail_ = "\r\n";  // a "." at once ends an empty message
        replies += "354 go ahead\r\n";
      } else if (verb == "QUIT") {
        replies += "221 bye\r\n";
        return false;
      } else if (verb == "RSET") {
        replies += rset_reply;
      } else if (verb == "EHLO") {
        replies += ehlo_reply;
      } else if (verb == "STAR") {
        if (!starttls_offered) {
          replies += "454 TLS not available\r\n";
          continue;
        }
        replies += "220 go ahead with TLS\r\n";
        starttls_accepted_ = true;
        return false;
      } else {
        replies += "250 ok\r\n";
      }
    }
    return true;
  }

  bool StartTlsAccepted() const { return starttls_accepted_; }

 private:
  static constexpr std::string_view kEnd = "\r\n.\r\n";

  // The count of bytes of `block` up to and including the end of the data,
  // or npos when it is not among them. The last bytes of the data before
  // `block` are kept in `tail_`, so that an end split across two blocks is
  // found too.
  std::size_t DataEnd(std::string_view block) {
    const std::string joined = tail_ + std::string(block.substr(0, kEnd.size() - 1));
    if (const std::size_t at = joined.find(kEnd); at != std::string::npos) return at + kEnd.size() - tail_.size();
    // A "." is rare in a message (never in base64), so the search goes from
    // dot to dot.
    for (std::size_t dot = block.find('.'); dot != std::string_view::npos; dot = block.find('.', dot + 1)) {
      if (dot >= 2 && block.substr(dot - 2, kEnd.size()) == kEnd) return dot - 2 + kEnd.size();
    }
    tail_ += block.substr(block.size() - std::min(block.size(), kEnd.size() - 1));
    tail_.erase(0, tail_.size() - std::min(tail_.size(), kEnd.size() - 1));
    return std::string_view::npos;
  }

  bool in_data_ = false;
  bool starttls_accepted_ = false;
  std::string line_;  // a command line not yet complete
  std::string tail_;  // the data's last bytes, at most four
};

}  // namespace tessiva::bench
