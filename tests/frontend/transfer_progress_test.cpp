// The progress line on standard error, in process: standard error on a file
// of the test's, the tick count given by the test, the terminal taken as
// granted (TransferProgress(true)).
#include "frontend/transfer_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ticks.h"
#include "support/output_capture.h"

namespace tessiva::frontend {
namespace {

using test::OutputCapture;

constexpr std::uint64_t kTotal = 100 * 1024;

class TransferProgressTest : public ::testing::Test {
 protected:
  TransferProgressTest() {
    platform::SetTickSource([this] { return now_; });
  }
  ~TransferProgressTest() override { platform::SetTickSource(nullptr); }

  std::uint32_t now_ = 5000;
};

TEST_F(TransferProgressTest, FramesPausesAndTheEndOnStandardError) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  OutputCapture redirect(2, file);
  {
    TransferProgress progress(true);
    progress.Report(0, kTotal);
    now_ += 600;
    progress.Report(kTotal / 2, kTotal);
    progress.Pause();  // a line of the dialogue comes between
    now_ += 100;
    progress.Report(kTotal / 2 + 2048, kTotal);
    progress.End();
    // A new transfer starts its clock afresh: nothing within half a second.
    progress.Report(0, kTotal);
    now_ += 400;
    progress.Report(kTotal / 2, kTotal);
  }
  const std::string frame1 = "Gesendet 50 % (50,0 KB von 100,0 KB), 83,3 KB/s, noch 0:01";
  const std::string frame2 = "Gesendet 52 % (52,0 KB von 100,0 KB), 74,2 KB/s, noch 0:01";
  EXPECT_EQ(redirect.Take(), "\r" + frame1 + "\r" + std::string(frame1.size(), ' ') + "\r" +  //
                                 "\r" + frame2 + "\r" + std::string(frame2.size(), ' ') + "\r");
}

TEST_F(TransferProgressTest, NothingWhereStandardErrorIsNoTerminalOrTheTotalUnknown) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  OutputCapture redirect(2, file);
  {
    TransferProgress not_a_terminal(false);
    TransferProgress no_total(true);
    for (TransferProgress* progress : {&not_a_terminal, &no_total}) {
      const std::uint64_t total = progress == &no_total ? 0 : kTotal;
      progress->Report(0, total);
      now_ += 600;
      progress->Report(kTotal / 2, total);
      progress->Pause();
      progress->End();
    }
  }
  EXPECT_EQ(redirect.Take(), "");
}

#ifndef _WIN32
TEST_F(TransferProgressTest, ATerminalThatTakesNoMoreGetsNoMoreAndTheSendGoesOn) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  OutputCapture redirect(2, full);
  TransferProgress progress(true);
  progress.Report(0, kTotal);
  now_ += 600;
  EXPECT_NO_THROW(progress.Report(kTotal / 2, kTotal));
  EXPECT_FALSE(progress.Enabled());
  now_ += 600;
  EXPECT_NO_THROW(progress.Report(kTotal, kTotal));
  EXPECT_NO_THROW(progress.End());
}
#endif

}  // namespace
}  // namespace tessiva::frontend
