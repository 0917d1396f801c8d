// The message as TSmtpCli composes it, sent to a real server or a scripted
// one and read back by a real mail reader (Python's email package, default
// policy): encoded headers, folded lines, the text in each transfer
// encoding, attachment names and types, the boundary, the Message-ID, and
// WriteMessage against what a server stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client_harness.h"
#include "header_decoder.h"
#include "platform/exception.h"
#include "smtp/address_list.h"
#include "smtp/header_folder.h"
#include "smtp/smtp_cli.h"
#include "smtp/transfer_encoding.h"
#include "support/mail_reader.h"
#include "support/real_smtp_server.h"
#include "support/temp_dir.h"

namespace tessiva::smtp::test {
namespace {

using decoding::Latin1ToUtf8;
using decoding::Utf8;
using tessiva::test::MailReaderView;
using tessiva::test::ReadAsMailReader;
using tessiva::test::RealSmtpServer;
using tessiva::test::TempDir;
using Lines = std::vector<std::string>;

// The standard fixes the sequence of mt19937 for a given seed, so a size and seed give the same
// bytes in each run and a failure can be repeated. The low eight bits of each draw become one
// byte, so NUL, CR and LF can turn up too.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The text as a reader decodes it: every line with its CR LF.
std::string TextOf(const Lines& lines) {
  // {"a", ""} gives "a\r\n\r\n": an empty line still adds its CR LF, and an empty list gives an
  // empty text.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Open, Mail and Quit against `port`; whether all three succeeded.
bool SendTo(TSmtpCli& client, std::uint16_t port) {
  // A fresh record for this session, so the counts awaited below are running totals: 1 after Open,
  // 2 after Mail, 3 after Quit.
  ClientEvents events(client);
  client.Host = "127.0.0.1";
  client.Port = std::to_string(port);
  client.Open();
  if (!events.WaitForDone(1)) return false;
  client.Mail();
  // Mail gets 60 s in place of the default 10 s. A mail that completes with an error still goes on
  // to Quit; the comparison at the end then returns false.
  if (!events.WaitForDone(2, 60s)) return false;
  client.Quit();
  if (!events.WaitForDone(3)) return false;
  // Compares the whole list, so a wrong order, a nonzero error or a further completion counts as
  // failure as well.
  return events.done == (std::vector<RequestDoneEvent>{{rqOpen, 0}, {rqMail, 0}, {rqQuit, 0}});
}

// A client as the send job sets one up, to b@example.com.
void SetUpClient(TSmtpCli& client, const char* charset) {
  // The Message-ID test expects this name after the "@" of the ID, so the two have to change
  // together.
  client.SignOn = "tessiva.test";
  client.FromName = "a@example.com";
  // The envelope recipient is set apart from HdrTo. Tests that put many mailboxes in the To header
  // still send to this one address.
  client.RcptName = {"b@example.com"};
  client.HdrFrom = "a@example.com";
  client.HdrTo = "b@example.com";
  client.HdrSubject = "Test";
  client.CharSet = charset;
}

// The message a real server stored, as it arrived.
std::string SendToRealServer(TSmtpCli& client) {
  // A server of its own for this one message, so the first stored message is the one just sent.
  RealSmtpServer server;
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a string. After a failure the caller gets an empty string.
  EXPECT_TRUE(SendTo(client, server.Port())) << client.ErrorMessage() << server.Log();
  EXPECT_TRUE(server.WaitForMessages(1)) << server.Log();
  const std::vector<tessiva::test::CapturedMessage> messages = server.Messages();
  return messages.empty() ? std::string() : messages.front().Data();
}

// The same from a scripted server, which offers no extension.
std::string SendToScriptedServer(TSmtpCli& client) {
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  EXPECT_TRUE(SendTo(client, server.Port())) << client.ErrorMessage();
  // The messages are read after the session has ended, so that the record is complete.
  EXPECT_TRUE(server.WaitForSessionEnd());
  const std::vector<tessiva::test::ReceivedMessage> messages = server.Messages();
  return messages.empty() ? std::string() : messages.front().text;
}

// Every physical line within 998 octets; every line of a header (the
// message's and each part's) within 78, since each could be folded.
void ExpectLineLimits(const std::string& raw, const std::string& boundary) {
  // Walks the raw text line by line and tracks whether the line is in a header: true at the start,
  // false from an empty line on, true again after a delimiter line "--boundary". The closing
  // "--boundary--" is not equal to the delimiter, so what follows it counts as body.
  bool in_header = true;
  std::size_t number = 0;
  for (std::size_t at = 0; at < raw.size(); ++number) {
    const std::size_t end = raw.find("\r\n", at);
    // Stops the walk: without an end there is no next line to go to. ASSERT returns from this
    // function alone, so the calling test goes on.
    ASSERT_NE(end, std::string::npos) << "a line without CR LF at byte " << at;
    const std::string_view line(raw.data() + at, end - at);
    EXPECT_LE(line.size(), kLineLengthLimit) << "line " << number;
    if (in_header) {
      EXPECT_LE(line.size(), kFoldedLineLength) << "header line " << number << ": " << line;
    }
    if (line.empty()) in_header = false;
    // Tested after the limits, so a delimiter that follows a body is itself held to the 998 limit
    // and the 78 limit starts with the next line. Without the check for an empty boundary, a body
    // line "--" in a single-part message would pass for a delimiter.
    if (!boundary.empty() && line == "--" + boundary) in_header = true;
    at = end + 2;
  }
}

// Defects that are none: encoded words inside the quoted name= are what
// older readers need, and this reader notes that RFC 2047 does not provide
// for them.
void ExpectNoDefects(const MailReaderView& read) {
  for (const std::string& defect : read.defects) {
    // Matched as substrings, since the reader's text has more around them. Any other defect is
    // reported without stopping, so one run lists them all.
    if (defect.find("Content-Type: InvalidHeaderDefect: encoded word inside quoted string") != std::string::npos ||
        defect.find("Content-Type: InvalidHeaderDefect: missing trailing whitespace after encoded-word") !=
            std::string::npos) {
      continue;
    }
    ADD_FAILURE() << "defect: " << defect;
  }
}

// The mailboxes the reader found in one field of the message header.
std::vector<std::pair<std::string, std::string>> MailboxesOf(const MailReaderView& read, const std::string& field) {
  // Keeps the order of the field and any duplicates, so comparing the result with an expected list
  // checks both. A field that is absent gives an empty list.
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::vector<std::string>& a : read.addresses) {
    // An entry holds the part number, the field, the display name and the address; part 0 is the
    // message itself.
    if (a[0] == "0" && a[1] == field) found.emplace_back(a[2], a[3]);
  }
  return found;
}

// The name is kept without quotes or encoding, so that one value serves both to build the header
// and to check what the reader decoded.
struct Named {
  std::string name;  // as written in the message's charset
  std::string address;
};

std::string AddressList(const std::vector<Named>& mailboxes) {
  std::string list;
  for (const Named& m : mailboxes) {
    if (!list.empty()) list += ", ";
    // As a user writes it: a name that needs quotes comes quoted.
    list += (m.name.find_first_of(",\"\\<") == std::string::npos ? m.name : QuotedString(m.name)) + " <" +
            m.address + ">";
  }
  return list;
}

// All strings here are bytes in `charset`, the attachment names included; CheckHeadersReadBack
// converts them to UTF-8 before it compares.
struct HeaderCase {
  const char* charset;
  std::string subject;
  Named from;
  Named reply_to;
  Named sender;
  std::vector<Named> to;
  Named cc;
  std::vector<std::string> attachment_names;
};

// Sends one message with these headers and attachments through the real server, then compares what
// the mail reader decodes with the values that went in.
void CheckHeadersReadBack(const HeaderCase& c) {
  // The reader's results are UTF-8. Any charset but "utf-8" is taken for Latin-1 here, so a case
  // in a third charset would need its own conversion.
  const auto shown = [&](const std::string& text) {
    return std::string(c.charset) == "utf-8" ? text : Latin1ToUtf8(text);
  };
  // Has to outlive the send: the attachments are read when the message is composed, not when they
  // are assigned.
  TempDir dir;
  TSmtpCli client;
  SetUpClient(client, c.charset);
  client.HdrSubject = c.subject;
  client.HdrFrom = AddressList({c.from});
  client.HdrReplyTo = AddressList({c.reply_to});
  client.HdrSender = AddressList({c.sender});
  client.HdrTo = AddressList(c.to);
  client.HdrCc = AddressList({c.cc});
  // The literal is split because "e" is a hex digit and would otherwise join the escape \xDF. In
  // the utf-8 case these bytes are not valid UTF-8, but the text is not compared in this helper.
  client.MailMessage = {"Gr\xFC\xDF" "e", "Hallo"};
  std::vector<std::string> files;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < c.attachment_names.size(); ++i) {
    // Size and seed both depend on the index, so two attachments that changed places would be
    // noticed.
    contents.push_back(RandomBytes(1000 + i, static_cast<unsigned>(i)));
    // A directory per attachment, a0/, a1/ and so on, keeps the names from colliding. The checks
    // below expect the bare file name, so the directory must not show up in the message.
    files.push_back(dir.WriteFile("a" + std::to_string(i) + "/" + c.attachment_names[i], contents.back()).string());
  }
  client.AssignEmailFiles(&files);

  const std::string raw = SendToRealServer(client);
  // Not const, because the lookups below use operator[]. The string keys start with the part
  // number, 0 for the message itself.
  MailReaderView read = ReadAsMailReader(raw);
  ExpectNoDefects(read);
  ExpectLineLimits(raw, read.parameters["0 Content-Type boundary"]);
  EXPECT_EQ(read.headers["0 Subject"], shown(c.subject));
  const auto one = [&](const Named& m) { return std::vector<std::pair<std::string, std::string>>{{shown(m.name), m.address}}; };
  EXPECT_EQ(MailboxesOf(read, "From"), one(c.from));
  EXPECT_EQ(MailboxesOf(read, "Reply-To"), one(c.reply_to));
  EXPECT_EQ(MailboxesOf(read, "Sender"), one(c.sender));
  EXPECT_EQ(MailboxesOf(read, "Cc"), one(c.cc));
  std::vector<std::pair<std::string, std::string>> to;
  for (const Named& m : c.to) to.emplace_back(shown(m.name), m.address);
  EXPECT_EQ(MailboxesOf(read, "To"), to);
  // The parts: the message, the text, the attachments.
  for (std::size_t i = 0; i < c.attachment_names.size(); ++i) {
    // Attachment 0 is part 2, since part 0 is the whole message and part 1 its text.
    const int part = static_cast<int>(i) + 2;
    const std::string name = shown(c.attachment_names[i]);
    EXPECT_EQ(read.filenames[part], name);
    // The name goes out twice, as name= and as filename=, and both must decode to the original.
    EXPECT_EQ(read.parameters[std::to_string(part) + " Content-Type name"], name);
    EXPECT_EQ(read.parameters[std::to_string(part) + " Content-Disposition filename"], name);
    // EXPECT_TRUE on a comparison, where EXPECT_EQ would print the random bytes on failure.
    EXPECT_TRUE(read.bodies[part] == contents[i]) << "attachment " << i << " arrived changed";
  }
}

class CompositionTest : public ::testing::Test {
 protected:
  // Runs before the body of each TEST_F, so a skip here also covers those that use just the
  // scripted server. The WriteMessage tests at the end are plain TESTs and run regardless.
  void SetUp() override { TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER(); }
};

TEST_F(CompositionTest, HeadersAndNamesInUtf8DecodeToTheOriginal) {
  HeaderCase c;
  c.charset = "utf-8";
  while (c.subject.size() < 300) c.subject += Utf8(u8"Prüfbericht März – 1.234,56 € 会議 😀 ");
  c.from = {Utf8(u8"Jürgen Müller"), "j@example.com"};
  c.reply_to = {Utf8(u8"Büro Köln"), "buero@example.com"};
  c.sender = {Utf8(u8"Sekretariat Müller"), "sekretariat@example.com"};
  c.cc = {Utf8(u8"Zoë Ärger"), "zoe@example.com"};
  // A comma, quotes, a backslash and angle brackets in one name: it has to be quoted and escaped
  // on the way out and come back without either.
  c.to = {{"Doe, John \"JJ\" \\ <x>", "jd@example.com"},
          {Utf8(u8"山田太郎"), "yamada@example.jp"},
          {Utf8(u8"Grüße 😀"), "emoji@example.com"}};
  // Bounded by the size of the list, not by i: three mailboxes are there already, so i runs from 1
  // to 197.
  for (int i = 1; c.to.size() < 200; ++i) {
    c.to.push_back({Utf8(u8"Empfänger ") + std::to_string(i), "e" + std::to_string(i) + "@example.com"});
  }
  c.attachment_names = {Utf8(u8"Übersicht.pdf"),
                        Utf8(u8"Prüfbericht März ") + std::string(128, 'x') + ".pdf",  // 150 characters
                        "say \"hi\" \\ there.txt", Utf8(u8"Jürgens \"Entwurf\" 会議 😀.doc")};
  CheckHeadersReadBack(c);
}

TEST_F(CompositionTest, HeadersAndNamesInLatin1DecodeToTheOriginal) {
  // As the Windows build sends them.
  HeaderCase c;
  c.charset = "iso-8859-1";
  while (c.subject.size() < 300) c.subject += "Pr\xFC" "fbericht M\xE4rz, Gr\xFC\xDF" "e \xBD ";
  c.from = {"J\xFCrgen M\xFCller", "j@example.com"};
  c.reply_to = {"B\xFCro K\xF6ln", "buero@example.com"};
  // Pure ASCII with a comma, so this name takes the quoted form while its neighbours need encoded
  // words.
  c.sender = {"Doe, John", "jd@example.com"};
  c.cc = {"\xC4rger", "a@example.com"};
  for (int i = 1; c.to.size() < 200; ++i) {
    c.to.push_back({"Empf\xE4nger " + std::to_string(i), "e" + std::to_string(i) + "@example.com"});
  }
  // The second name has 136 non-ASCII characters in a row with no blank between them, so keeping
  // within 78 octets means splitting inside a word.
  c.attachment_names = {"\xDC" "bersicht.pdf", "Pr\xFC" "fbericht " + std::string(136, '\xE4') + ".txt"};
  CheckHeadersReadBack(c);
}

// One text and the transfer encoding expected for it. The server matters because what it offers
// decides between 8bit and quoted-printable for the same kind of text.
struct TextCase {
  const char* name;
  Lines text;
  bool real_server;  // aiosmtpd, which offers 8BITMIME; else the scripted one, which offers no extension
  TransferEncoding encoding;
};

TEST_F(CompositionTest, TheTextArrivesAsWrittenInEachTransferEncoding) {
  // A lone "." would end DATA if its dot were not doubled, blanks at a line's end are easily lost,
  // and "=3D stays" would decode to "= stays" if its "=" were not encoded.
  const Lines dots_and_blanks = {".", "..", ".x", "trailing blanks   ", "a tab\t", "=3D stays", "", "Ende"};
  Lines german = {Utf8(u8"Grüße aus Köln,"), "", Utf8(u8"die Übersicht für März: 1.234,56 €.  ")};
  german.insert(german.end(), dots_and_blanks.begin(), dots_and_blanks.end());
  // Lines of 5000 and 2001 characters, both above the 998 limit, so this text cannot go as 7bit
  // although it is all ASCII.
  Lines long_line = {"Anfang", std::string(4999, 'x') + ".", "." + std::string(2000, 'y'), "Ende"};
  const TextCase cases[] = {
      {"7bit: ASCII lines as they are", dots_and_blanks, true, TransferEncoding::k7Bit},
      {"8bit: 8-bit text to a server that offers 8BITMIME", german, true, TransferEncoding::k8Bit},
      {"quoted-printable: 8-bit text, no 8BITMIME", german, false, TransferEncoding::kQuotedPrintable},
      {"quoted-printable: a line of 5000 characters arrives whole", long_line, true,
       TransferEncoding::kQuotedPrintable},
  };
  TempDir dir;
  const std::string attachment = RandomBytes(4500, 3);
  const std::vector<std::string> files = {dir.WriteFile("daten.bin", attachment).string()};
  for (const TextCase& c : cases) {
    for (const bool multipart : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multipart ? ", multipart" : ", single part"));
      TSmtpCli client;
      SetUpClient(client, "utf-8");
      client.MailMessage = c.text;
      if (multipart) client.AssignEmailFiles(&files);
      // TextEncoding is asked after the send, because the choice depends on what the server
      // offered in that session.
      const std::string raw = c.real_server ? SendToRealServer(client) : SendToScriptedServer(client);
      EXPECT_EQ(client.TextEncoding(), c.encoding);
      MailReaderView read = ReadAsMailReader(raw);
      ExpectNoDefects(read);
      ExpectLineLimits(raw, read.parameters["0 Content-Type boundary"]);
      // In a single-part message the message's own header carries Content-Transfer-Encoding; in a
      // multipart one the header of part 1 does.
      const int text_part = multipart ? 1 : 0;
      EXPECT_EQ(read.headers[std::to_string(text_part) + " Content-Transfer-Encoding"],
                TransferEncodingName(c.encoding));
      // Prints the first 200 bytes at most, so that a 5000-character line does not flood the log.
      EXPECT_TRUE(read.bodies[text_part] == TextOf(c.text)) << read.bodies[text_part].substr(0, 200);
      if (multipart) {
        EXPECT_TRUE(read.bodies[2] == attachment);
      }
    }
  }
}

TEST_F(CompositionTest, AHandlersLinesGoInTheTextsEncoding) {
  // Quoted-printable, chosen from MailMessage; the handler's lines, each
  // within the line buffer, are encoded the same way, and decode whole.
  const Lines handler_lines = {"a=b", "." + std::string(1020, 'h'), Utf8(u8"Grüße  ")};
  for (const bool multipart : {false, true}) {
    SCOPED_TRACE(multipart ? "multipart" : "single part");
    TempDir dir;
    TSmtpCli client;
    SetUpClient(client, "utf-8");
    // The one non-ASCII letter is enough: the scripted server offers no 8BITMIME, so this text
    // needs quoted-printable.
    client.MailMessage = {Utf8(u8"Köln")};
    const std::vector<std::string> files = {dir.WriteFile("a.bin", "x").string()};
    if (multipart) client.AssignEmailFiles(&files);
    client.OnGetData = [&](TCustomSmtpClient*, std::int32_t number, char* line, std::int32_t, bool& more) {
      // The handler is called with numbers from 1. Calls 1 to 3 give indexes 0 to 2 and a line
      // each; call 4 gives index 3, which sets `more` to false, ends the text and leaves the
      // buffer alone.
      const auto index = static_cast<std::size_t>(number - 1);
      more = index < handler_lines.size();
      if (more) std::strcpy(line, handler_lines[index].c_str());
    };
    const std::string raw = SendToScriptedServer(client);
    EXPECT_EQ(client.TextEncoding(), TransferEncoding::kQuotedPrintable);
    MailReaderView read = ReadAsMailReader(raw);
    ExpectNoDefects(read);
    ExpectLineLimits(raw, read.parameters["0 Content-Type boundary"]);
    // The handler's lines follow those of MailMessage and do not replace them.
    Lines text = client.MailMessage;
    text.insert(text.end(), handler_lines.begin(), handler_lines.end());
    EXPECT_TRUE(read.bodies[multipart ? 1 : 0] == TextOf(text)) << read.bodies[multipart ? 1 : 0];
  }
}

TEST_F(CompositionTest, ATextQuotingTheBoundaryStillParsesAsTwoParts) {
  // The boundary depends on the clock. With the time fixed, it is known before the client
  // composes, so the text can quote it.
  FixedTime time;  // the boundary the message would have
  const std::string boundary = "= Multipart Boundary 0303001405";
  struct Case {
    const char* name;
    Lines text;
    // Whether the client has to add to its usual boundary because a line on the wire would begin
    // with the delimiter.
    bool lengthened;
  };
  const Case cases[] = {
      {"lines that begin with it, as a quoted message has them",
       {"Weitergeleitet:", "--" + boundary, "Content-Type: text/plain", "", "alt", "--" + boundary + "--", "Ende"},
       true},
      // In quoted-printable its "=" goes as "=3D": no wire line holds it.
      {"the same in 8-bit text", {Utf8(u8"Grüße:"), "--" + boundary, "alt", "--" + boundary + "--"}, false},
  };
  TempDir dir;
  const std::vector<std::string> files = {dir.WriteFile("daten.bin", "Anhang").string()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSmtpCli client;
    SetUpClient(client, "utf-8");
    client.MailMessage = c.text;
    client.AssignEmailFiles(&files);
    const std::string raw = SendToScriptedServer(client);
    MailReaderView read = ReadAsMailReader(raw);
    ExpectNoDefects(read);
    const std::string chosen = read.parameters["0 Content-Type boundary"];
    EXPECT_TRUE(chosen.starts_with(boundary)) << chosen;
    // The prefix check above holds in both cases; the length shows whether anything was added.
    EXPECT_EQ(chosen.size() > boundary.size(), c.lengthened) << chosen;
    // A quoted "--boundary--" taken for the real end would cut the text short and lose the
    // attachment, and a quoted "--boundary" would add a part. Either would change this list.
    EXPECT_EQ(read.parts, (Lines{"0 multipart/mixed", "1 text/plain", "2 application/octet-stream"}));
    EXPECT_TRUE(read.bodies[1] == TextOf(c.text)) << read.bodies[1];
    EXPECT_EQ(read.bodies[2], "Anhang");
  }
}

TEST_F(CompositionTest, EveryMessageHasAMessageIdOfItsOwnAfterItsDate) {
  // Both messages go to this one server, in two sessions.
  RealSmtpServer server;
  std::set<std::string> ids;
  for (int send = 0; send < 2; ++send) {
    TSmtpCli client;  // the system's random source
    SetUpClient(client, "utf-8");
    ASSERT_TRUE(SendTo(client, server.Port())) << client.ErrorMessage();
  }
  ASSERT_TRUE(server.WaitForMessages(2)) << server.Log();
  for (const tessiva::test::CapturedMessage& message : server.Messages()) {
    const std::string raw = message.Data();
    // Message-ID has to be the line right after Date, with 22 letters or digits before the "@" and
    // the SignOn name after it. [^\r]+ keeps the date to one line.
    const std::regex date_then_id("\r\nDate: [^\r]+\r\nMessage-ID: (<[A-Za-z0-9]{22}@tessiva\\.test>)\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(raw, match, date_then_id)) << raw;
    // The match points into `raw`, which ends with this pass; the set keeps a string of its own.
    ids.insert(match[1]);
    MailReaderView read = ReadAsMailReader(raw);
    EXPECT_EQ(read.headers["0 Message-ID"], match[1]);
    ExpectNoDefects(read);
  }
  // A repeated ID would leave one entry in the set.
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(CompositionTest, AttachmentsHaveTheContentTypeOfTheirExtension) {
  TempDir dir;
  // The upper-case name checks that case is ignored; an unknown extension and none at all both
  // fall back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"bericht.pdf", "application/pdf"}, {"bild.png", "image/png"},     {"notiz.txt", "text/plain"},
      {"zahlen.csv", "text/csv"},         {"BERICHT.PDF", "application/pdf"},
      {"daten.unbekannt", "application/octet-stream"}, {"ohne-endung", "application/octet-stream"},
  };
  std::vector<std::string> files;
  for (const auto& [name, type] : cases) files.push_back(dir.WriteFile(name, name).string());
  // The eighth file, for the handler below: its extension says PDF, and the handler changes that.
  files.push_back(dir.WriteFile("anders.pdf", "x").string());
  TSmtpCli client;
  SetUpClient(client, "utf-8");
  client.AssignEmailFiles(&files);
  // The handler has the last word, and is told what the extension says.
  std::string told;
  client.OnAttachContentType = [&](TCustomSmtpClient*, std::int32_t number, std::string&, std::string& type) {
    // Numbers count from 0 here, unlike the line numbers of OnGetData: with eight files, 7 is the
    // last. The others keep the type they came with.
    if (number + 1 != static_cast<std::int32_t>(files.size())) return;
    told = type;
    type = "application/x-anders";
  };
  const std::string raw = SendToScriptedServer(client);
  EXPECT_EQ(told, "application/pdf");
  MailReaderView read = ReadAsMailReader(raw);
  ExpectNoDefects(read);
  // MailMessage is empty, yet the text part is there, so attachments still begin at part 2. The
  // seven cases take 2 to 8 and the handler's file 9.
  Lines parts = {"0 multipart/mixed", "1 text/plain"};
  int number = 2;
  for (const auto& [name, type] : cases) parts.push_back(std::to_string(number++) + " " + type);
  parts.push_back(std::to_string(number) + " application/x-anders");
  EXPECT_EQ(read.parts, parts);
}

TEST_F(CompositionTest, WriteMessageGivesTheBytesThatAServerStores) {
  // Date and boundary come from the clock, so runs at different moments could not be equal without
  // this.
  FixedTime time;
  TempDir dir;
  // The second file is empty, so an attachment without content is covered as well.
  const std::vector<std::string> files = {dir.WriteFile(Utf8(u8"Übersicht März.pdf"), RandomBytes(10000, 5)).string(),
                                          dir.WriteFile("leer.bin", "").string()};
  struct Case {
    const char* name;
    std::vector<std::string> files;
  };
  for (const Case& c : {Case{"single part", {}}, Case{"multipart", files}}) {
    SCOPED_TRACE(c.name);
    TSmtpCli client;
    SetUpClient(client, "utf-8");
    client.Random = FixedRandom();  // the same Message-ID for both
    client.HdrSubject = Utf8(u8"Prüfbericht März ") + std::string(100, 's');
    client.HdrTo = Utf8(u8"Jürgen Müller <j@example.com>, \"Doe, John\" <jd@example.com>");
    // Quoted-printable whatever the server offers: a line longer than 998.
    client.MailMessage = {Utf8(u8"Grüße,"), ".", "..", "trailing  ", std::string(5000, 'x'), ""};
    client.AssignEmailFiles(&c.files);
    std::string written;
    // The sink gets lines without their CR LF and adds it. Lines that begin with "." have to come
    // with their dots undoubled, because the server removes the doubling before it stores the
    // message.
    client.WriteMessage([&](std::string_view line) { written.append(line).append("\r\n"); });
    EXPECT_EQ(client.TextEncoding(), TransferEncoding::kQuotedPrintable);
    const std::string stored = SendToRealServer(client);
    EXPECT_TRUE(written == stored) << written.size() << " bytes written, " << stored.size() << " stored";
    EXPECT_EQ(client.TextEncoding(), TransferEncoding::kQuotedPrintable);
    // And again: each run prepares the message afresh.
    std::string again;
    client.WriteMessage([&](std::string_view line) { again.append(line).append("\r\n"); });
    EXPECT_TRUE(again == written);
  }
}

TEST(WriteMessage, FailuresLeaveTheClientReady) {
  TempDir dir;
  // The file exists when it is assigned and is gone when the message is composed, so the failure
  // comes from WriteMessage itself.
  const std::string vanishing = dir.WriteFile("weg.bin", "x").string();
  TSmtpCli client;
  SetUpClient(client, "utf-8");
  const std::vector<std::string> files = {vanishing};
  client.AssignEmailFiles(&files);
  std::filesystem::remove(vanishing);
  std::string written;
  const auto sink = [&](std::string_view line) { written.append(line).append("\r\n"); };
  EXPECT_THROW(client.WriteMessage(sink), platform::InOutError);
  // Were the state not back at ready, the next WriteMessage would be refused with "SMTP component
  // not ready".
  EXPECT_EQ(client.State(), smtpReady);

  // A value that no header may hold.
  client.EmailFiles.clear();
  // Sent as it stands, the part after the CR LF would become a Bcc header of its own.
  client.HdrSubject = "a\r\nBcc: x@example.com";
  // SmtpErrorOf returns a placeholder when nothing is thrown, and that does not contain this text,
  // so a missing exception fails here too.
  EXPECT_NE(SmtpErrorOf([&] { client.WriteMessage(sink); }).find("contains a line break"), std::string::npos);
  // Bytes that are no UTF-8 go as they are, encoded: nothing is lost.
  client.HdrSubject = "Gr\xFC\xDF";
  // Drops whatever the failed runs may have passed to the sink, so the search below sees this
  // message alone.
  written.clear();
  client.WriteMessage(sink);
  // The line breaks on both sides pin the whole header line: FC and DF as encoded bytes, with
  // nothing before or after them.
  EXPECT_NE(written.find("\r\nSubject: =?utf-8?Q?Gr=FC=DF?=\r\n"), std::string::npos) << written;
}

TEST(WriteMessage, NotWhileARequestRuns) {
  // The server greets and then stays silent, which leaves Open running for as long as the test
  // needs.
  MailSession<TSmtpCli> session(SmtpScript::Greeted().Silence());
  session.client.Open();
  // Open returns before it has completed; the queue is served until the client is waiting for a
  // reply, so the next call meets a request in progress.
  ASSERT_TRUE(PumpUntil([&] { return session.client.State() == smtpWaitingResponse; }, 5s));
  EXPECT_EQ(SmtpErrorOf([&] { session.client.WriteMessage([](std::string_view) {}); }),
            "SMTP component not ready");
  // No reply will come to complete Open, so the request is ended here before the session is
  // destroyed.
  session.client.Abort();
}

}  // namespace
}  // namespace tessiva::smtp::test
