// What a run of the program showed on its console for the job, as lines:
// the banner (a blank line, the name and version, a blank line) checked and
// taken off.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crlf_lines.h"
#include "support/run_program.h"

namespace tessiva::test {

inline std::vector<std::string> JobLines(const ProgramResult& result) {
  std::vector<std::string> lines = SplitCrLf(result.out);
  EXPECT_GE(lines.size(), 3u) << result.Summary();
  if (lines.size() < 3) return lines;
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(lines[1].starts_with("Tessiva " TESSIVA_VERSION " ")) << lines[1];
  EXPECT_EQ(lines[2], "");
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

}  // namespace tessiva::test
