/*
 * Turns a raw message into a ParsedMessage by running parse_message.py as a separate process and
 * reading back what it leaves in a temporary folder. ParseMessage only writes the bytes to a file
 * and hands over to ParseMessageFile. That function goes through summary.txt record by record: the
 * first field selects the member to fill, the others hold values or the paths of files with the
 * content. Those files are read into memory before the function returns, so the result does not
 * depend on the folder.
 */
#include "support/parsed_message.h"

#include <algorithm>
#include <stdexcept>

#include "support/record_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {

namespace {

// Folds only A to Z, whatever the locale, so bytes above 127 must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Index 0 always succeeds, since ReadRecordFile gives even an empty line one field; record.at(0)
// in the error text relies on that too.
const std::string& Field(const Record& record, std::size_t index) {
  if (index >= record.size()) throw std::runtime_error("parse_message.py: short record \"" + record.at(0) + "\"");
  return record[index];
}

}  // namespace

std::optional<std::string> ParsedMessage::Header(std::string_view name) const {
  for (const auto& [header, value] : headers) {
    if (SameName(header, name)) return value;
  }
  return std::nullopt;
}

std::size_t ParsedMessage::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [name](const auto& header) { return SameName(header.first, name); }));
}

ParsedMessage ParseMessage(std::string_view raw) {
  TempDir folder;
  return ParseMessageFile(folder.WriteFile("message.eml", raw));
}

ParsedMessage ParseMessageFile(const std::filesystem::path& file) {
  TempDir out;
  ProgramRun run;
  run.program = kDebianPython;
  run.args = {"-E", "-s", "-B", TESSIVA_SOURCE_DIR "/tests/support/parse_message.py", file.string(), "--out",
              out.Path().string()};
  run.timeout = std::chrono::seconds(120);
  ProgramResult result = RunProgram(run);
  if (result.exit_code != 0) throw std::runtime_error("parse_message.py failed: " + result.Summary());

  ParsedMessage parsed;
  for (const Record& record : ReadRecordFile(out / "summary.txt")) {
    const std::string& kind = Field(record, 0);
    if (kind == "content_type") {
      parsed.content_type = Field(record, 1);
    } else if (kind == "header") {
      parsed.headers.emplace_back(Field(record, 1), Field(record, 2));
    } else if (kind == "text") {
      parsed.text = ReadFileBytes(Field(record, 1));
      parsed.text_type = Field(record, 2);
      parsed.text_charset = Field(record, 3);
    } else if (kind == "attachment") {
      // The record's order is path, file name, type, while the struct takes file name, type,
      // bytes.
      parsed.attachments.push_back({Field(record, 2), Field(record, 3), ReadFileBytes(Field(record, 1))});
    } else if (kind == "defect") {
      parsed.defects.push_back(Field(record, 1));
    }
  }
  return parsed;
}

}  // namespace tessiva::test
