// Files of records that the Python helpers write (parse_message.py): one
// record per line, fields separated by a tab, backslash, tab, CR and LF in
// a field escaped as \\, \t, \r and \n.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessiva::test {

using Record = std::vector<std::string>;

// Throws std::runtime_error when the file cannot be read.
std::vector<Record> ReadRecordFile(const std::filesystem::path& file);

}  // namespace tessiva::test
