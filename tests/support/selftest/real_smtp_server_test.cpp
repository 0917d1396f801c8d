/*
 * Follows one message from a raw SMTP dialogue through the server's capture to the parser,
 * comparing each stage with the bytes that were sent. A second test hands the parser a malformed
 * message directly, with no server in between. Both tests start with the skip macro.
 */
#include "support/real_smtp_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_client.h"
#include "support/parsed_message.h"

namespace tessiva::test {
namespace {

// With no line the result is "(no", which matches no reply code, so the comparison fails instead
// of throwing.
std::string Code(const std::optional<std::string>& line) { return line.value_or("(none)").substr(0, 3); }

TEST(RealSmtpServer, KeepsAMessageThatTheParserReadsBack) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  RealSmtpServer server;
  LineClient client(server.Port());
  ASSERT_EQ(Code(client.ReadLine()), "220") << server.Log();
  // Each reply is read before the next command goes out, so the message bytes are sent only after
  // 354.
  const std::vector<std::pair<std::string, std::string>> dialogue{
      {"HELO me", "250"}, {"MAIL FROM:<a@example.com>", "250"}, {"RCPT TO:<b@example.com>", "250"},
      {"RCPT TO:<c@example.com>", "250"}, {"DATA", "354"}};
  for (const auto& [command, code] : dialogue) {
    client.Send(command + "\r\n");
    ASSERT_EQ(Code(client.ReadLine()), code) << command << "\n" << server.Log();
  }
  // Bytes 0 to 5, 254 and 255 in base64.
  client.Send(
      "Subject: Gr\xfc\xdf" "e\r\n"
      "Content-Type: multipart/mixed;\r\n\tboundary=\"B\"\r\n"
      "\r\n"
      "--B\r\n"
      "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
      "\r\n"
      "..leading dot\r\n"
      "--B\r\n"
      "Content-Type: application/octet-stream; name=\"a \\\"q\\\".bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"a \\\"q\\\".bin\"\r\n"
      "\r\n"
      "AAECAwQF/v8=\r\n"
      "--B--\r\n"
      ".\r\n");
  ASSERT_EQ(Code(client.ReadLine()), "250") << server.Log();
  client.Send("QUIT\r\n");
  EXPECT_EQ(Code(client.ReadLine()), "221");

  ASSERT_TRUE(server.WaitForMessages(1));
  const CapturedMessage message = server.Messages().at(0);
  EXPECT_EQ(message.sender, "a@example.com");
  EXPECT_EQ(message.recipients, (std::vector<std::string>{"b@example.com", "c@example.com"}));
  // Sent as "..leading dot"; the doubled dot is SMTP's dot-stuffing, and one is gone in the
  // capture.
  EXPECT_NE(message.Data().find("\r\n.leading dot\r\n"), std::string::npos);

  const ParsedMessage parsed = ParseMessageFile(message.file);
  EXPECT_EQ(parsed.content_type, "multipart/mixed");
  // The literal is split because "e" is a hex digit and would otherwise extend the escape \xdf.
  EXPECT_EQ(parsed.Header("subject"), "Gr\xfc\xdf" "e");
  // Unfolding drops the CR LF but keeps the tab that followed it.
  EXPECT_EQ(parsed.Header("Content-Type"), "multipart/mixed;\tboundary=\"B\"");
  // The line break before a boundary belongs to the boundary.
  EXPECT_EQ(parsed.text, ".leading dot");
  EXPECT_EQ(parsed.text_charset, "iso-8859-1");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].filename, "a \"q\".bin");
  // The length is explicit because the data starts with a zero byte, where a C string would end.
  EXPECT_EQ(parsed.attachments[0].data, std::string("\0\1\2\3\4\5\xfe\xff", 8));
  // at(0) is evaluated only when the check fails, hence never on an empty list.
  EXPECT_TRUE(parsed.defects.empty()) << parsed.defects.at(0);
}

TEST(ParseMessage, ReportsAMalformedMessage) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  const ParsedMessage parsed = ParseMessage(
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n\r\ntext without its closing boundary\r\n");
  ASSERT_EQ(parsed.defects.size(), 1u);
  EXPECT_NE(parsed.defects[0].find("CloseBoundaryNotFoundDefect"), std::string::npos) << parsed.defects[0];
}

}  // namespace
}  // namespace tessiva::test
