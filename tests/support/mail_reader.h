// A message as a mail reader shows it: read_headers.py, Python's email
// package with its default policy, run by the Debian interpreter. Encoded
// words and RFC 2231 parameters come back decoded, the parts' payloads
// decoded from their transfer encodings.
//
//   const MailReaderView read = ReadAsMailReader(raw);
//   EXPECT_EQ(read.headers.at("0 Subject"), "Prüfbericht März");
//   EXPECT_EQ(read.filenames.at(2), "Übersicht.pdf");
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessiva::test {

// What the reader made of a message, by part number (0: the message, then
// the parts as message.walk() meets them).
struct MailReaderView {
  std::map<std::string, std::string> headers;        // "0 Subject" -> text
  std::vector<std::vector<std::string>> addresses;   // {part, field, display name, address}
  std::map<std::string, std::string> parameters;     // "2 Content-Type name" -> value
  std::map<int, std::string> filenames;
  std::map<int, std::string> bodies;                 // decoded payloads of the single parts
  std::vector<std::string> defects;                  // "part description"
  std::vector<std::string> parts;                    // "part type", in order
};

// Fails the test (and gives what it could read) when the reader does not run.
MailReaderView ReadAsMailReader(const std::string& raw);

}  // namespace tessiva::test
