#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "support/random_bytes.h"

namespace tessiva::platform {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessiva_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(FilesTest, InputFileHandsOutTheWholeFileInFullPieces) {
  // Several buffer fills, and a size that is not a multiple of the piece.
  const std::string content = RandomBytes(300 * 1024 + 7, 45);
  InputFile file;
  file.Open(Write("big.bin", content));
  EXPECT_TRUE(file.IsOpen());
  std::string read;
  char piece[45];
  while (!file.Eof()) {
    const std::size_t count = file.Read(piece, sizeof piece);
    // Only the last piece may be short.
    ASSERT_TRUE(count == sizeof piece || content.size() - read.size() == count) << read.size();
    read.append(piece, count);
  }
  EXPECT_EQ(read, content);
  EXPECT_EQ(file.Read(piece, sizeof piece), 0u);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  file.Close();  // a second close does nothing
}

TEST_F(FilesTest, EofIsKnownBeforeTheNextRead) {
  InputFile file;
  file.Open(Write("empty", ""));
  EXPECT_TRUE(file.Eof());

  // Exactly one piece: at its end there is nothing more, without another read.
  file.Open(Write("exact", std::string(45, 'x')));
  EXPECT_FALSE(file.Eof());
  char piece[45];
  EXPECT_EQ(file.Read(piece, sizeof piece), 45u);
  EXPECT_TRUE(file.Eof());
}

TEST_F(FilesTest, ReadAheadShowsTheBufferedBytesAndMixesWithRead) {
  // Blocks of 64 KiB: pieces taken by Skip and by Read, across the blocks,
  // give the file in order.
  const std::string content = RandomBytes(200 * 1024 + 11, 45);
  InputFile file;
  file.Open(Write("big.bin", content));
  std::string read;
  std::size_t turn = 0;
  for (;;) {
    const std::span<const unsigned char> ahead = file.ReadAhead();
    if (ahead.empty()) break;
    ASSERT_LE(ahead.size(), content.size() - read.size());
    ASSERT_EQ(std::memcmp(ahead.data(), content.data() + read.size(), ahead.size()), 0) << read.size();
    if (++turn % 3 == 0) {
      char piece[100];
      read.append(piece, file.Read(piece, sizeof piece));  // may cross into the next block
      continue;
    }
    const std::size_t taken = std::min<std::size_t>(ahead.size(), 5000);
    read.append(reinterpret_cast<const char*>(ahead.data()), taken);
    file.Skip(taken);
  }
  EXPECT_EQ(read, content);
  EXPECT_TRUE(file.Eof());
  file.Skip(10);  // nothing left: nothing happens

  file.Open(Write("empty", ""));
  EXPECT_TRUE(file.ReadAhead().empty());
  file.Close();
  EXPECT_THROW(file.ReadAhead(), InOutError);  // a closed file reads nothing
}

TEST_F(FilesTest, MissingFileRaisesNamingItAndTheReason) {
  const std::string path = (dir_ / "gone.txt").string();
  InputFile file;
  try {
    file.Open(path);
    FAIL() << "no exception";
  } catch (const InOutError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    EXPECT_STREQ(error.ClassName(), "EInOutError");
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_THROW(ReadWholeFile(path), InOutError);
}

TEST_F(FilesTest, DirectoryIsNoFile) {
  EXPECT_FALSE(FileExists(dir_.string()));
  EXPECT_FALSE(FileExists((dir_ / "none").string()));
  EXPECT_TRUE(FileExists(Write("there", "x")));
  EXPECT_THROW(ReadWholeFile(dir_.string()), InOutError);
  InputFile file;
  EXPECT_THROW(
      {
        file.Open(dir_.string());
        file.Eof();
      },
      InOutError);
}

TEST_F(FilesTest, ReadWholeFileKeepsEveryByte) {
  const std::string content = RandomBytes(70 * 1024, 45) + std::string("\0\r\n\x1a", 4);
  EXPECT_EQ(ReadWholeFile(Write("whole.bin", content)), content);
  EXPECT_EQ(ReadWholeFile(Write("empty", "")), "");
}

// The names in the folder, sorted: what a writer left behind.
std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FilesTest, ReplacingFileTakesItsNameOnlyWhenWhole) {
  const std::string path = (dir_ / "mail.eml").string();
  const std::string content = RandomBytes(200 * 1024, 45) + "\r\n";
  {
    ReplacingFile file(path);
    EXPECT_EQ(file.Path(), path);
    file.Write(content.substr(0, 1000));
    file.Write("");
    file.Write(content.substr(1000));
    // Until the commit only the temporary file is there, beside it.
    const std::vector<std::string> names = NamesIn(dir_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("mail.eml.") && names[0].ends_with(".tmp")) << names[0];
    file.Commit();
    EXPECT_THROW(file.Commit(), std::logic_error);
  }
  EXPECT_EQ(ReadWholeFile(path), content);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"mail.eml"});

  // Another file of that name is replaced, and kept while the new one is
  // not committed.
  {
    ReplacingFile file(path);
    file.Write("abandoned");
  }
  EXPECT_EQ(ReadWholeFile(path), content);
  ReplacingFile again(path);
  again.Write("new");
  again.Commit();
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"mail.eml"});
}

TEST_F(FilesTest, ReplacingFileThatCannotBeWrittenLeavesNothingBehind) {
  // A folder that does not exist: the file cannot even begin.
  const std::string nowhere = (dir_ / "missing" / "mail.eml").string();
  try {
    ReplacingFile file(nowhere);
    FAIL() << "no exception";
  } catch (const InOutError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot create file '" + nowhere + "': ", 0), 0u) << error.what();
  }
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{});

  // A folder in its place: the rename fails, and the temporary file goes.
  fs::create_directories(dir_ / "taken" / "inside");
  const std::string taken = (dir_ / "taken").string();
  ReplacingFile file(taken);
  file.Write("text");
  try {
    file.Commit();
    FAIL() << "no exception";
  } catch (const InOutError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot write file '" + taken + "': ", 0), 0u) << error.what();
  }
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"taken"});
  EXPECT_EQ(NamesIn(dir_ / "taken"), std::vector<std::string>{"inside"});
}

TEST(ExtractFileNameTest, NamePartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"/var/mail/report.pdf", "report.pdf", "report.pdf"},
      {"dir/", "", ""},
      {"C:\\Daten\\Mail\\report.pdf", "C:\\Daten\\Mail\\report.pdf", "report.pdf"},
      {"C:report.pdf", "C:report.pdf", "report.pdf"},
      {"a\\b/c.txt", "c.txt", "c.txt"},
      {"a/b\\c.txt", "b\\c.txt", "c.txt"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(ExtractFileName(c.path), c.windows) << c.path;
#else
    EXPECT_EQ(ExtractFileName(c.path), c.posix) << c.path;
#endif
  }
}

}  // namespace
}  // namespace tessiva::platform
