/*
 * Writes the message to a temporary file, has a Python script parse it into a second file of
 * records, and sorts those records by their first field into a MailReaderView.
 */
#include "support/mail_reader.h"

#include <gtest/gtest.h>

#include "support/parsed_message.h"
#include "support/record_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {

MailReaderView ReadAsMailReader(const std::string& raw) {
  TempDir folder;
  const auto message = folder.WriteFile("message.eml", raw);
  ProgramRun run;
  run.program = kDebianPython;
  run.args = {"-E", "-s", "-B", TESSIVA_SOURCE_DIR "/tests/support/read_headers.py", message.string(),
              (folder / "read.txt").string()};
  const ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exit_code, 0) << result.Summary();
  MailReaderView read;
  // EXPECT_EQ records the failure but does not stop, so a failed run leaves here with an empty
  // view.
  if (result.exit_code != 0) return read;
  for (const Record& r : ReadRecordFile(folder / "read.txt")) {
    // A record "header", "0", "Subject", "Hi" becomes headers["0 Subject"] = "Hi". A repeated key
    // keeps only the last value, while the lists below keep every entry in order.
    if (r.at(0) == "header") read.headers[r.at(1) + " " + r.at(2)] = r.at(3);
    if (r.at(0) == "address") read.addresses.push_back({r.at(1), r.at(2), r.at(3), r.at(4)});
    if (r.at(0) == "param") read.parameters[r.at(1) + " " + r.at(2) + " " + r.at(3)] = r.at(4);
    if (r.at(0) == "filename") read.filenames[std::stoi(r.at(1))] = r.at(2);
    if (r.at(0) == "body") read.bodies[std::stoi(r.at(1))] = r.at(2);
    if (r.at(0) == "defect") read.defects.push_back(r.at(1) + " " + r.at(2));
    if (r.at(0) == "part") read.parts.push_back(r.at(1) + " " + r.at(2));
  }
  return read;
}

}  // namespace tessiva::test
