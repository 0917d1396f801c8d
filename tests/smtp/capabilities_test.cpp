// The server's capabilities from its reply to EHLO, and the size of a
// message as SIZE states it: both from their inputs alone, no socket.
#include "smtp/capabilities.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client_harness.h"
#include "smtp/message_size.h"

namespace tessiva::smtp {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stand in the namespace
// of the types they print, outside namespace test. Moved in there, they would no longer be found
// and a failed comparison would lose this text.
inline void PrintTo(const SmtpExtension& extension, std::ostream* out) {
  *out << extension.keyword;
  for (const std::string& parameter : extension.parameters) *out << " [" << parameter << "]";
}

// The flags print as 0 or 1. A field added to the struct but not here can make a failed EXPECT_EQ
// show two texts that look the same.
inline void PrintTo(const SmtpCapabilities& c, std::ostream* out) {
  *out << "{extended " << c.extended << ", server \"" << c.server << "\", size " << c.size << " limit "
       << c.size_limit << ", 8bitmime " << c.eight_bit_mime << ", pipelining " << c.pipelining << ", starttls "
       << c.start_tls << ", auth " << c.auth << " (";
  for (const std::string& mechanism : c.auth_mechanisms) *out << mechanism << " ";
  *out << "), smtputf8 " << c.smtp_utf8 << ", enhancedstatuscodes " << c.enhanced_status_codes << ", chunking "
       << c.chunking << ", dsn " << c.dsn << ", others:";
  for (const SmtpExtension& other : c.others) {
    *out << " ";
    PrintTo(other, out);
  }
  *out << "}";
}

namespace test {

// One row serves both the parser test and the test over a socket, so the lines carry no CR LF; the
// second test adds it.
struct CapabilityCase {
  const char* name;
  std::vector<std::string> reply;  // the lines as received
  std::function<void(SmtpCapabilities&)> expect;  // applied to an extended, empty set
};

// The callbacks set just what differs from the baseline the tests prepare: extended, with
// "mail.example.org" as the server. An empty callback therefore says that the reply adds nothing
// to it.
std::vector<CapabilityCase> CapabilityCases() {
  return {
      {"a 250 without extension lines", {"250 mail.example.org"}, [](SmtpCapabilities&) {}},
      {"every known keyword, with parameters",
       {"250-mail.example.org Hello client [127.0.0.1]", "250-SIZE 35882577", "250-8BITMIME", "250-PIPELINING",
        "250-STARTTLS", "250-AUTH PLAIN LOGIN CRAM-MD5", "250-SMTPUTF8", "250-ENHANCEDSTATUSCODES", "250-CHUNKING",
        "250 DSN"},
       [](SmtpCapabilities& c) {
         // The server text is all that follows "250-" on the first line, greeting words included,
         // so this case replaces the baseline's bare host name.
         c.server = "mail.example.org Hello client [127.0.0.1]";
         c.size = true;
         c.size_limit = 35882577;
         c.eight_bit_mime = c.pipelining = c.start_tls = c.auth = c.smtp_utf8 = true;
         c.enhanced_status_codes = c.chunking = c.dsn = true;
         c.auth_mechanisms = {"PLAIN", "LOGIN", "CRAM-MD5"};
       }},
      {"keywords in any case, blanks and tabs between parameters",
       {"250-mail.example.org  ", "250-size\t  1000  ", "250-Pipelining", "250-auth  plain\tLogin", "250 8bitMime"},
       [](SmtpCapabilities& c) {
         // The mechanisms come out in upper case, whatever the reply used: "plain" and "Login"
         // become PLAIN and LOGIN. The blanks after the host name are dropped too, since the
         // baseline's server text still holds.
         c.size = true;
         c.size_limit = 1000;
         c.pipelining = c.eight_bit_mime = c.auth = true;
         c.auth_mechanisms = {"PLAIN", "LOGIN"};
       }},
      {"the old AUTH= line beside the standard one, each mechanism once",
       {"250-mail.example.org", "250-AUTH LOGIN PLAIN", "250 AUTH=LOGIN XOAUTH2"},
       [](SmtpCapabilities& c) {
         // LOGIN stands in both lines and is kept once, at its first place; XOAUTH2 from the
         // second line goes to the end.
         c.auth = true;
         c.auth_mechanisms = {"LOGIN", "PLAIN", "XOAUTH2"};
       }},
      {"unknown keywords kept by name, with their parameters as they came",
       {"250-mail.example.org", "250-x-exps GSSAPI NTLM", "250-ETRN", "250-DELIVERBY 300", "250 HELP"},
       [](SmtpCapabilities& c) {
         c.others = {{"X-EXPS", {"GSSAPI", "NTLM"}}, {"ETRN", {}}, {"DELIVERBY", {"300"}}, {"HELP", {}}};
       }},
      {"SIZE without a number states no limit", {"250-mail.example.org", "250 SIZE"},
       [](SmtpCapabilities& c) { c.size = true; }},
      {"SIZE 0 states no limit", {"250-mail.example.org", "250 SIZE 0"}, [](SmtpCapabilities& c) { c.size = true; }},
      {"SIZE with letters", {"250-mail.example.org", "250 SIZE 10M"}, [](SmtpCapabilities& c) { c.size = true; }},
      {"SIZE with a sign", {"250-mail.example.org", "250 SIZE -1"}, [](SmtpCapabilities& c) { c.size = true; }},
      {"SIZE too large for 64 bits", {"250-mail.example.org", "250 SIZE 18446744073709551616"},
       [](SmtpCapabilities& c) { c.size = true; }},
      {"SIZE at the 64-bit limit", {"250-mail.example.org", "250 SIZE 18446744073709551615"},
       [](SmtpCapabilities& c) {
         // This is 2 to the power of 64, less 1, the largest value the field can take. The case
         // before it is one higher and must leave the limit unset rather than wrap round to 0 or
         // stop at the maximum.
         c.size = true;
         c.size_limit = 18446744073709551615u;
       }},
      {"empty and odd lines are passed over",
       {"250-mail.example.org", "250-", "250-   ", "250-=x", "250 PIPELINING"},
       [](SmtpCapabilities& c) { c.pipelining = true; }},
  };
}

TEST(Capabilities, AreReadFromTheWholeReplyToEhlo) {
  for (const CapabilityCase& c : CapabilityCases()) {
    SCOPED_TRACE(c.name);
    SmtpCapabilities expected;
    expected.extended = true;
    expected.server = "mail.example.org";
    c.expect(expected);
    // The views point into c.reply, which lives as long as the loop's table, so no text is copied.
    const std::vector<std::string_view> lines(c.reply.begin(), c.reply.end());
    EXPECT_EQ(ParseCapabilities(lines), expected);
  }
}

// The same replies from a server, whole and in pieces: Open takes each
// line as it comes, shows it, and reads the whole reply once it is in.
TEST(Capabilities, OpenTakesThemFromTheServersReply) {
  for (const bool in_pieces : {false, true}) {
    for (const CapabilityCase& c : CapabilityCases()) {
      SCOPED_TRACE(std::string(c.name) + (in_pieces ? ", in pieces" : ""));
      SmtpCapabilities expected;
      expected.extended = true;
      expected.server = "mail.example.org";
      c.expect(expected);
      std::string reply;
      for (const std::string& line : c.reply) reply += line + "\r\n";
      SmtpScript script;
      script.Reply("220 ready").Expect("EHLO me");
      if (in_pieces) {
        // The cuts ignore line ends. For the shortest reply, "250 mail.example.org" with CR LF, 22
        // bytes, the pieces are 7, 11 and 4 bytes long: "250 mai", "l.example.o" and "rg" with its
        // line end. A reply shorter than 13 bytes would make the last substr throw.
        script.SendInPieces({reply.substr(0, 7), reply.substr(7, reply.size() / 2), reply.substr(7 + reply.size() / 2)},
                            10ms);
      } else {
        script.Send(reply);
      }
      MailSession<TCustomSmtpClient> session(script.Answer("QUIT", "221 bye").Close());
      ASSERT_TRUE(session.Open());
      EXPECT_EQ(session.client.Capabilities(), expected);
      // The display is checked apart from the parsing: even lines the parser passes over, such as
      // "250-=x", must be shown as they came, after the greeting.
      std::vector<std::string> shown = {"220 ready"};
      shown.insert(shown.end(), c.reply.begin(), c.reply.end());
      EXPECT_EQ(session.events.responses, shown);
      QuitAndWait(session.client, session.events);
    }
  }
}

// With no lines at all the result is a default value, so the parser must not count on a first line
// being there.
TEST(Capabilities, NoReplyMeansNothingOffered) {
  EXPECT_EQ(ParseCapabilities({}), SmtpCapabilities{});
}

TEST(MessageSize, Base64LinesCountAsTheTransferSendsThem) {
  struct Case {
    std::uint64_t file_size;
    std::uint64_t bytes;
  };
  // A full line takes 45 bytes and makes 60 characters and CR LF, 62 in all. So 46 bytes give 62
  // for the full line and 4 + 2 for the byte left over, 68. The last case has 88,888,888 full
  // lines and 40 bytes over, 5,511,111,114 in all, which a 32-bit count could not hold.
  const Case cases[] = {
      {0, 2},                  // one empty line
      {1, 4 + 2},              // "xx==" and CR LF
      {3, 4 + 2},
      {4, 8 + 2},
      {44, 60 + 2},
      {45, 62},                // a full line
      {46, 62 + 4 + 2},
      {90, 2 * 62},
      {4'000'000'000, 4'000'000'000 / 45 * 62 + (4'000'000'000 % 45 + 2) / 3 * 4 + 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64LinesSize(c.file_size), c.bytes) << c.file_size;
  }
  MessageBytes size;
  size.AddLines({"Subject: x", ""});
  size.AddLine(".leading dot");  // counted as the server keeps it, without the stuffed dot
  size.AddBase64Lines(46);
  // The terms are "Subject: x" with CR LF, the empty line, the dotted line with its single dot,
  // and the 46 bytes of base64: 96 together.
  EXPECT_EQ(size.Bytes(), 12u + 2u + 14u + 68u);
}

TEST(MessageSize, EightBitTextIsAnyByteAbove127) {
  EXPECT_FALSE(HasEightBitBytes(""));
  EXPECT_FALSE(HasEightBitBytes(std::string("plain\x7f\x01\t", 8)));
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow:
  // joined, \x9f and e would be read as one escape.
  EXPECT_TRUE(HasEightBitBytes("Gr\xc3\xbc\xc3\x9f" "e"));
  // 0x80 is the lowest byte that counts, next to 0x7f above, which does not. Where char is signed,
  // both bytes here are negative, so comparing a plain char with 127 would miss them.
  EXPECT_TRUE(HasEightBitBytes("\x80"));
  EXPECT_TRUE(HasEightBitBytes("\xff"));
}

}  // namespace test
}  // namespace tessiva::smtp
