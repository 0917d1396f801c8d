// TSmtpCli: the message text, attachments as MIME parts, base64 lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client_harness.h"
#include "platform/files.h"
#include "smtp/message_size.h"
#include "smtp/smtp_cli.h"
#include "support/parsed_message.h"
#include "support/real_smtp_server.h"
#include "support/temp_dir.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::ParsedMessage;
using tessiva::test::ParseMessage;
using tessiva::test::ParseMessageFile;
using tessiva::test::ReadFileBytes;
using tessiva::test::TempDir;

using CliSession = MailSession<TSmtpCli>;

const std::string kBoundary = "= Multipart Boundary 0303001405";

// Base64 the slow way, bit by bit, to check the encoder against.
std::string ReferenceBase64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      out += alphabet[(bits >> (count - 6)) & 0x3F];
      count -= 6;
    }
  }
  if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3F];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Opens the attachment operations to the tests.
class Base64Probe : public TSmtpCli {
 public:
  // Every line of the file with the More that came with it.
  std::vector<std::pair<std::string, bool>> LinesOf(const std::string& path) {
    std::vector<std::pair<std::string, bool>> lines;
    platform::InputFile file;
    OpenAttachment(file, path);
    bool more = true;
    while (more) {
      char line[61];
      std::memset(line, '#', sizeof line);
      ReadBase64Line(file, line, more);
      lines.emplace_back(line, more);
    }
    CloseAttachment(file);
    return lines;
  }
};

TEST(Base64, LinesOf45BytesEncodeAsRfc2045Says) {
  TempDir dir;
  Base64Probe probe;
  for (const std::size_t size : {0, 1, 2, 44, 45, 46, 90, 100, 4500}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    const auto path = dir.WriteFile("f" + std::to_string(size), bytes).string();
    const std::string reference = ReferenceBase64(bytes);
    std::vector<std::pair<std::string, bool>> expected;
    for (std::size_t at = 0; at < reference.size(); at += 60) expected.emplace_back(reference.substr(at, 60), true);
    if (expected.empty()) expected.emplace_back("", true);  // an empty file gives one empty line
    expected.back().second = false;
    EXPECT_EQ(probe.LinesOf(path), expected);
    // What SIZE counts for the file: these lines, each with its CR LF.
    std::uint64_t wire = 0;
    for (const auto& line : expected) wire += line.first.size() + 2;
    EXPECT_EQ(Base64LinesSize(size), wire);
  }
}

TEST(Multipart, TheMessageIsLaidOutPartByPart) {
  FixedTime time;
  TempDir dir;
  const std::string text_file = dir.WriteFile("one/two/a.txt", "abc").string();
  const std::string empty_file = dir.WriteFile("b.bin", "").string();
  CliSession session(SmtpScript::HappyPath());
  session.client.MailMessage = {"Hello", "."};
  const std::vector<std::string> files = {text_file, empty_file};
  session.client.AssignEmailFiles(&files);
  std::vector<std::string> first_call;
  session.client.OnGetData = [&](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t,
                                 bool& more) {
    first_call = {std::to_string(line_num), msg_line};
    more = false;  // the first attachment follows the text at once
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));

  // The user's handler is asked after the prepared lines, and finds the
  // last of them as transmitted.
  EXPECT_EQ(first_call, (std::vector<std::string>{"1", ".."}));
  const std::string header = session.Header();
  EXPECT_NE(header.find("\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + kBoundary + "\"\r\n"),
            std::string::npos)
      << header;
  EXPECT_EQ(header.find("text/plain"), std::string::npos);
  const std::vector<std::string> part_header_a = {
      "--" + kBoundary, "Content-Type: application/octet-stream;", "\tname=\"a.txt\"",
      "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;", "\tfilename=\"a.txt\""};
  std::vector<std::string> expected = {"This is a multipart MIME message.",
                                       "",
                                       "--" + kBoundary,
                                       "Content-Type: text/plain; charset=\"iso-8859-1\"",
                                       "Content-Transfer-Encoding: 7bit",
                                       "",
                                       "Hello",
                                       ".",
                                       ""};
  expected.insert(expected.end(), part_header_a.begin(), part_header_a.end());
  expected.insert(expected.end(), {"", "YWJj", "",
                                   "--" + kBoundary, "Content-Type: application/octet-stream;", "\tname=\"b.bin\"",
                                   "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                                   "\tfilename=\"b.bin\"", "", "", "", "--" + kBoundary + "--"});
  EXPECT_EQ(SplitCrLf(session.Body()), expected);
  // Sent twice, the same message goes again.
  EXPECT_EQ(session.client.EmailFiles, (std::vector<std::string>{text_file, empty_file}));
}

TEST(Multipart, WithoutAttachmentsTheTextIsTheWholeBody) {
  CliSession session(SmtpScript::HappyPath());
  session.client.MailMessage = {"Hi", ".x"};
  std::string first_call;
  session.client.OnGetData = [&](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t,
                                 bool& more) {
    if (line_num == 1) {
      first_call = msg_line;
      std::strcpy(msg_line, "from the handler");
    } else {
      more = false;
    }
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_EQ(first_call, "..x");
  EXPECT_NE(session.Header().find("\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"), std::string::npos);
  EXPECT_EQ(session.Body(), "Hi\r\n.x\r\nfrom the handler\r\n");
}

TEST(Multipart, HandlersNameThePartsAndNamesAreQuotedSafely) {
#ifdef _WIN32
  GTEST_SKIP() << "a file name with a backslash and a double quote exists on POSIX only";
#endif
  TempDir dir;
  const std::string first = dir.WriteFile("dir/report.dat", "12345").string();
  const std::string second = dir.WriteFile("back\\slash\".bin", "x").string();
  CliSession session(SmtpScript::HappyPath());
  const std::vector<std::string> files = {first, second};
  session.client.AssignEmailFiles(&files);
  std::vector<std::string> headers_seen;
  session.client.OnAttachContentType = [](TCustomSmtpClient*, std::int32_t number, std::string& name,
                                          std::string& type) {
    if (number == 0) {
      name = "Bericht \"Mai\".dat";
      type = "text/plain";
    }
  };
  session.client.OnAttachHeader = [&](TCustomSmtpClient*, std::int32_t number, const std::string& name,
                                      std::vector<std::string>& lines) {
    headers_seen.push_back(std::to_string(number) + " " + name + " " + std::to_string(lines.size()));
    lines.push_back("Content-Description: part " + std::to_string(number));
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_EQ(headers_seen, (std::vector<std::string>{"0 Bericht \"Mai\".dat 6", "1 back\\slash\".bin 6"}));

  const std::vector<std::string> body = SplitCrLf(session.Body());
  const auto at = [&](const std::string& line) { return std::find(body.begin(), body.end(), line) != body.end(); };
  EXPECT_TRUE(at("Content-Type: text/plain;"));
  EXPECT_TRUE(at("\tname=\"Bericht \\\"Mai\\\".dat\""));
  EXPECT_TRUE(at("\tfilename=\"report.dat\""));  // always the name part of the path
  EXPECT_TRUE(at("\tname=\"back\\\\slash\\\".bin\""));
  EXPECT_TRUE(at("Content-Description: part 1"));

  const ParsedMessage parsed = ParseMessage(session.Message().text);
  EXPECT_TRUE(parsed.defects.empty());
  ASSERT_EQ(parsed.attachments.size(), 2u);
  EXPECT_EQ(parsed.attachments[0].filename, "report.dat");
  EXPECT_EQ(parsed.attachments[0].data, "12345");
  EXPECT_EQ(parsed.attachments[1].filename, "back\\slash\".bin");
}

TEST(Multipart, EveryContentTypeHeaderLineBecomesTheMultipartLine) {
  TempDir dir;
  CliSession session(SmtpScript::HappyPath());
  const std::vector<std::string> files = {dir.WriteFile("a", "a").string()};
  session.client.AssignEmailFiles(&files);
  session.client.OnProcessHeader = [](TCustomSmtpClient*, std::vector<std::string>& lines) {
    lines.push_back("content-type: text/x-added");
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  const std::string header = session.Header();
  std::size_t count = 0;
  for (std::size_t at = header.find("Content-Type: multipart/mixed;\r\n\tboundary="); at != std::string::npos;
       at = header.find("Content-Type: multipart/mixed;\r\n\tboundary=", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

TEST(EmailFiles, TheSetterTrimsDropsBlanksAndChecksEachFile) {
  TempDir dir;
  const std::string a = dir.WriteFile("a.txt", "a").string();
  const std::string c = dir.WriteFile("c.txt", "c").string();
  std::filesystem::create_directory(dir / "folder");
  const std::string missing = (dir / "missing.txt").string();
  TSmtpCli client;

  const std::vector<std::string> list = {"  ", "  " + a + " \t", "", missing, c};
  EXPECT_EQ(SmtpErrorOf([&] { client.AssignEmailFiles(&list); }), "File not found '" + missing + "'");
  EXPECT_EQ(client.EmailFiles, (std::vector<std::string>{a}));

  const std::vector<std::string> folder = {(dir / "folder").string()};
  EXPECT_NE(SmtpErrorOf([&] { client.AssignEmailFiles(&folder); }), "<no SmtpException>");
  EXPECT_TRUE(client.EmailFiles.empty());

  const std::vector<std::string> good = {a, c};
  client.AssignEmailFiles(&good);
  client.AssignEmailFiles(&client.EmailFiles);  // itself: kept
  EXPECT_EQ(client.EmailFiles, good);
  client.AssignEmailFiles(nullptr);
  EXPECT_TRUE(client.EmailFiles.empty());
}

// The failures that must not deliver a message: the connection is dropped
// before ".", and the request fails with a text saying why.
TEST(Multipart, AFileGoneBeforeTheMailStartsFailsItBeforeMailFrom) {
  TempDir dir;
  const std::string vanishing = dir.WriteFile("vanishing.bin", "soon gone").string();
  CliSession session(SmtpScript::Greeted().Answer("QUIT", "221 bye").Close());
  session.client.MailMessage = {"text"};
  const std::vector<std::string> files = {vanishing};
  session.client.AssignEmailFiles(&files);
  std::filesystem::remove(vanishing);
  const RequestDoneEvent done = session.SendMail();
  ExpectRefusedBeforeMailFrom(session, done, "500 Cannot open file '" + vanishing + "': No such file or directory");
}

TEST(Multipart, AMessageThatCannotBeSentWholeIsNotSentAtAll) {
  struct Case {
    const char* name;
    std::function<void(TSmtpCli&)> set;
    std::string error_message;  // empty: the message goes out
  };
  const std::vector<Case> cases = {
      {"text line of 1022 characters", [](TSmtpCli& c) { c.MailMessage = {"x", std::string(1022, 'm')}; }, ""},
      {"text line of 1023 characters", [](TSmtpCli& c) { c.MailMessage = {"x", std::string(1023, 'm')}; },
       "500 Message line too long (1023 characters, at most 1022): \"" + std::string(40, 'm') + "...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliSession session(SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok").Close());
    c.set(session.client);
    const RequestDoneEvent done = session.SendMail();
    ExpectWholeOrNothing(session, done, c.error_message);
  }
}

// Changes its one attachment while it is being sent: `change` runs before
// the base64 line `at_line` is read.
class ChangingFileClient : public TSmtpCli {
 public:
  std::size_t at_line = 0;
  std::function<void()> change;

 protected:
  void ReadBase64Line(platform::InputFile& file, char* line, bool& more) override {
    if (++lines_read_ == at_line) change();
    TSmtpCli::ReadBase64Line(file, line, more);
  }

 private:
  std::size_t lines_read_ = 0;
};

// The size of each file is taken when the message is prepared, and stated
// in SIZE: a file that ends before it, or goes on past it, is not the
// file that the message began to carry.
TEST(Multipart, AFileThatChangesWhileItIsSentFailsTheTransfer) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t at_line;
    std::function<void(const std::filesystem::path&)> change;  // none: unchanged
  };
  const auto append = [](std::size_t count) {
    return [count](const std::filesystem::path& path) {
      std::ofstream(path, std::ios::binary | std::ios::app) << std::string(count, 'g');
    };
  };
  const auto cut_to = [](std::uintmax_t size) {
    return [size](const std::filesystem::path& path) { std::filesystem::resize_file(path, size); };
  };
  const Case cases[] = {
      {"unchanged", 200'000, 10, nullptr},
      // Larger than what the reader holds of a file at a time, so that the
      // change shows at its next read.
      {"cut short", 200'000, 10, cut_to(1000)},
      {"cut to nothing", 200'000, 1, cut_to(0)},
      {"grown by a byte", 200'000, 10, append(1)},
      {"grown by a whole line's bytes", 45 * 4000, 10, append(45)},
      {"an empty file that fills", 0, 1, append(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path path = dir.WriteFile("changing.bin", RandomBytes(c.size, 3));
    MailSession<ChangingFileClient> session(
        SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok").Close());
    const std::vector<std::string> files = {path.string()};
    session.client.AssignEmailFiles(&files);
    session.client.at_line = c.at_line;
    session.client.change = [&] {
      if (c.change) c.change(path);
    };
    const RequestDoneEvent done = session.SendMail(30s);
    ExpectWholeOrNothing(session, done,
                         c.change ? "500 Attachment " + path.string() + " changed while it was being sent" : "");
  }
}

// The resident high-water mark of this process, in kB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer holds freed blocks back for a while (its quarantine), and
// with them a little of the socket's memory per write. A copy of the file,
// or an allocation per line, would still show far above this.
constexpr long kAllowedGrowthKb = 16 * 1024;
#else
constexpr long kAllowedGrowthKb = 1024;
#endif

TEST(Multipart, PeakMemoryDoesNotGrowWithTheAttachment) {
  TempDir dir;
  const auto small = dir.WriteFile("small.bin", RandomBytes(1024, 1));
  const auto large = dir / "large.bin";
  {
    std::ofstream out(large, std::ios::binary);
    const std::string block = RandomBytes(1 << 20, 2);
    for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  long peak_after_small = 0;
  for (const auto& file : {small, large}) {
    SCOPED_TRACE(file.string());
    CliSession session(SmtpScript::UpToData()
                           .Reply("354 go ahead")
                           .ReceiveMessage(tessiva::test::Keep::kSizesOnly)
                           .Reply("250 ok")
                           .Answer("QUIT", "221 bye")
                           .Close());
    const std::vector<std::string> files = {file.string()};
    session.client.AssignEmailFiles(&files);
    session.client.OnDisplay = nullptr;  // a record of every line would grow with the file
    EXPECT_EQ(session.SendMail(120s), (RequestDoneEvent{rqMail, 0}));
    EXPECT_GT(session.Message().text_size, std::filesystem::file_size(file) * 4 / 3);
    if (file == small) peak_after_small = PeakResidentKb();
  }
  EXPECT_LT(PeakResidentKb() - peak_after_small, kAllowedGrowthKb);
}

TEST(Interop, ARealServerAndARealParserReadTheMessageBack) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  tessiva::test::RealSmtpServer server;
  TempDir dir;
  // Bytes that matter on the wire: dots, line ends and NUL at line starts.
  std::string tricky;
  for (int i = 0; i < 45 * 7; ++i) tricky += "\0.\r\n."[i % 5];
  const std::string big = RandomBytes(200'003, 7);
  const auto tricky_path = dir.WriteFile("tricky.bin", tricky);
  const auto big_path = dir.WriteFile("pictures/big.jpg", big);

  TSmtpCli client;
  ClientEvents events(client);
  client.Host = "127.0.0.1";
  client.Port = std::to_string(server.Port());
  client.SignOn = "tessiva.test";
  client.FromName = "Absender <a@example.com>";
  client.RcptName = {"b@example.com", "c@example.com"};
  client.HdrFrom = "a@example.com";
  client.HdrTo = "b@example.com";
  client.HdrCc = "c@example.com";
  client.HdrSubject = "Zwei Anhaenge";
  client.MailMessage = {"Hallo,", "", ".", "anbei zwei Dateien."};
  const std::vector<std::string> files = {tricky_path.string(), big_path.string()};
  client.AssignEmailFiles(&files);

  client.Open();
  ASSERT_TRUE(events.WaitForDone(1));
  client.Mail();
  ASSERT_TRUE(events.WaitForDone(2, 60s));
  client.Quit();
  ASSERT_TRUE(events.WaitForDone(3));
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 0}, {rqMail, 0}, {rqQuit, 0}})) << server.Log();

  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const tessiva::test::CapturedMessage captured = server.Messages().at(0);
  EXPECT_EQ(captured.sender, "a@example.com");
  EXPECT_EQ(captured.recipients, (std::vector<std::string>{"b@example.com", "c@example.com"}));
  const ParsedMessage parsed = ParseMessageFile(captured.file);
  EXPECT_EQ(parsed.content_type, "multipart/mixed");
  EXPECT_TRUE(parsed.defects.empty());
  EXPECT_EQ(parsed.Header("Subject"), "Zwei Anhaenge");
  EXPECT_EQ(parsed.Header("Cc"), "c@example.com");
  EXPECT_EQ(parsed.text, "Hallo,\r\n\r\n.\r\nanbei zwei Dateien.\r\n");
  ASSERT_EQ(parsed.attachments.size(), 2u);
  EXPECT_EQ(parsed.attachments[0].filename, "tricky.bin");
  EXPECT_EQ(parsed.attachments[0].data, tricky);
  EXPECT_EQ(parsed.attachments[1].filename, "big.jpg");
  EXPECT_EQ(parsed.attachments[1].content_type, "application/octet-stream");
  EXPECT_TRUE(parsed.attachments[1].data == big);
}

}  // namespace
}  // namespace tessiva::smtp::test
