/*
 * Tests reading through InputFile and ReadWholeFile and writing through OutputFile, in a folder
 * made anew for each fixture test. An OutputFile is opened on its path, takes any number of writes
 * and then needs Commit: until then the bytes of an ordinary file lie in a temporary file beside
 * the target, and without it the old content stays. Devices and FIFOs are written directly, while
 * folders, sockets and block devices are refused when the object is made. NamesIn shows after the
 * steps whether a temporary file was left behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/exception.h"
#include "support/random_bytes.h"

namespace tessiva::platform {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;

// Gives each test its own folder, named after the test, so that the names found in it are those
// the test itself made.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tessiva_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder's name can be the same in another run, so what an interrupted run left there is
    // removed first. Otherwise the tests that compare all names in the folder would fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is handed out. Binary mode keeps line ends as given on Windows too.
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
  // The file has 307207 bytes: 6826 pieces of 45 and a last one of 37. The loop asks Eof instead
  // of waiting for a read of 0, so Eof has to be true right after the short piece.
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

// The same object is opened again without a Close in between, so Open must also forget the end
// reached in the first file.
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
    // ReadAhead takes nothing: what it shows must be the bytes at the position reached so far, and
    // never more than the file still holds.
    ASSERT_LE(ahead.size(), content.size() - read.size());
    ASSERT_EQ(std::memcmp(ahead.data(), content.data() + read.size(), ahead.size()), 0) << read.size();
    // Two turns in three take up to 5000 bytes with Skip, the third takes up to 100 with Read.
    // Both must move the same position, or the comparison above fails on the next turn.
    if (++turn % 3 == 0) {
      char piece[100];
      // Read is an argument of append, so it has filled piece before append copies from it.
      read.append(piece, file.Read(piece, sizeof piece));  // may cross into the next block
      continue;
    }
    // Near the end of a block fewer than 5000 bytes may be shown, and only bytes that were shown
    // are skipped here.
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
  // A failed Open leaves the object closed.
  EXPECT_FALSE(file.IsOpen());
  EXPECT_THROW(ReadWholeFile(path), InOutError);
}

TEST_F(FilesTest, DirectoryIsNoFile) {
  EXPECT_FALSE(FileExists(dir_.string()));
  EXPECT_FALSE(FileExists((dir_ / "none").string()));
  EXPECT_TRUE(FileExists(Write("there", "x")));
  EXPECT_THROW(ReadWholeFile(dir_.string()), InOutError);
  InputFile file;
  // Eof is inside the checked block because a POSIX system lets a folder be opened for reading and
  // refuses only the read. The error may therefore come from either call.
  EXPECT_THROW(
      {
        file.Open(dir_.string());
        file.Eof();
      },
      InOutError);
}

TEST_F(FilesTest, ReadWholeFileKeepsEveryByte) {
  // The length 4 is given because the text begins with a NUL, at which a plain literal would end.
  // In text mode Windows would change the line end and take 0x1A as the end of the file.
  const std::string content = RandomBytes(70 * 1024, 45) + std::string("\0\r\n\x1a", 4);
  EXPECT_EQ(ReadWholeFile(Write("whole.bin", content)), content);
  EXPECT_EQ(ReadWholeFile(Write("empty", "")), "");
}

// The names in the folder, sorted: what a writer left behind.
std::vector<std::string> NamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, and the tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// The form is a dot, the name, the mark and 8 more characters. This holds only for a name short
// enough to be kept whole; longer ones are checked in OutputFileTakesEveryNameTheFolderTakes.
bool IsTemporaryName(const std::string& name, const std::string& of) {
  const std::string begin = "." + of + std::string(OutputFile::kUnfinishedMark);
  return name.starts_with(begin) && name.size() == begin.size() + 8;
}

TEST_F(FilesTest, OutputFileTakesItsNameOnlyWhenWhole) {
  const std::string path = (dir_ / "mail.eml").string();
  const std::string content = RandomBytes(200 * 1024, 45) + "\r\n";
  {
    OutputFile file(path);
    EXPECT_EQ(file.Path(), path);
    EXPECT_FALSE(file.WritesThrough());
    // The content goes in as 1000 bytes, none and the remaining 203802, so the pieces must be
    // joined in order and an empty write must change nothing.
    file.Write(content.substr(0, 1000));
    file.Write("");
    file.Write(content.substr(1000));
    // Until the commit only the temporary file is there, beside it, under
    // a name that says what it is.
    const std::vector<std::string> names = NamesIn(dir_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsTemporaryName(names[0], "mail.eml")) << names[0];
    EXPECT_EQ((dir_ / names[0]).string(), file.TemporaryPath());
    file.Commit();
    // A commit ends the writing: a second one is an error of the caller, hence logic_error and not
    // InOutError.
    EXPECT_THROW(file.Commit(), std::logic_error);
  }
  EXPECT_EQ(ReadWholeFile(path), content);
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"mail.eml"});

  // Another file of that name is replaced, and kept while the new one is
  // not committed: left unfinished or given up.
  {
    // Goes out of scope without Commit, which must remove its temporary file; the list of names in
    // the next block would show one left behind.
    OutputFile file(path);
    file.Write("abandoned");
  }
  {
    OutputFile file(path);
    file.Write("given up");
    file.Abandon();
    // Checked while the object still lives: Abandon itself removes the temporary file and does not
    // leave it to the destructor.
    EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"mail.eml"});
    EXPECT_THROW(file.Commit(), std::logic_error);
  }
  EXPECT_EQ(ReadWholeFile(path), content);
  OutputFile again(path);
  again.Write("new");
  again.Commit();
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"mail.eml"});
}

TEST_F(FilesTest, OutputFileThatCannotBeMadeLeavesNothingBehind) {
  fs::create_directories(dir_ / "taken" / "inside");
  // An empty reason means that the system's text after the path is not compared.
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder that does not exist", (dir_ / "missing" / "mail.eml").string(), ""},
      // Refused before anything is written, so nothing is composed in vain.
      {"a folder in its place", (dir_ / "taken").string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      OutputFile file(c.path);
      FAIL() << "no exception";
    } catch (const InOutError& error) {
      const std::string message = error.what();
      // A find from the end that may start only at position 0 is a test for the beginning of the
      // message.
      EXPECT_EQ(message.rfind("Cannot create file '" + c.path + "': ", 0), 0u) << message;
      if (!c.reason.empty()) {
        EXPECT_TRUE(message.ends_with(": " + c.reason)) << message;
      }
    }
    // Neither folder may hold a new name, and the folder in the way must keep its content.
    EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"taken"});
    EXPECT_EQ(NamesIn(dir_ / "taken"), std::vector<std::string>{"inside"});
  }
}

TEST_F(FilesTest, OutputFileTakesEveryNameTheFolderTakes) {
  // The temporary name is cut short where the whole name would not fit;
  // never inside a UTF-8 sequence.
  struct Case {
    const char* name;
    std::string file_name;
  };
  const Case cases[] = {
      {"a short name", "m.eml"},
#ifdef _WIN32
      // The ANSI calls take a path of 259 characters.
      {"the longest name the folder takes", std::string(259 - dir_.string().size() - 1 - 4, 'n') + ".eml"},
#else
      {"250 letters", std::string(246, 'n') + ".eml"},
      // The limit of most POSIX file systems is in bytes.
      {"255 letters, the most", std::string(251, 'n') + ".eml"},
      {"umlauts across the cut", std::string(1, 'x') + [] {
         // The single x puts the first byte of each umlaut at an odd position: 1, 3, 5 and so on.
         // A cut after an even number of bytes within them would split a letter.
         std::string many;
         for (int i = 0; i < 120; ++i) many += i % 2 == 0 ? "\xC3\xA4" : "\xC3\xBC";  // two bytes each
         return many;
       }() + ".eml"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.file_name).string();
    OutputFile file(path);
    const std::string temporary = fs::path(file.TemporaryPath()).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_TRUE(temporary.starts_with(".")) << temporary;
    EXPECT_NE(temporary.find(OutputFile::kUnfinishedMark), std::string::npos) << temporary;
    // What is kept of the name ends where a letter ends: what follows it
    // in the name begins one.
    const std::string kept = temporary.substr(1, temporary.find(OutputFile::kUnfinishedMark) - 1);
    ASSERT_TRUE(c.file_name.starts_with(kept)) << temporary;
    // When the whole name was kept, no byte follows it and there is nothing to check.
    if (kept.size() < c.file_name.size()) {
      // Bytes of the form 10xxxxxx continue a UTF-8 letter. After a cut inside the letter C3 A4
      // the next byte would be A4, and A4 & C0 is 80; at the start of the letter C3 & C0 gives C0.
      EXPECT_NE(static_cast<unsigned char>(c.file_name[kept.size()]) & 0xC0, 0x80u) << temporary;
    }
    file.Write("text");
    file.Commit();
    EXPECT_EQ(ReadWholeFile(path), "text");
    // Removed so that the folder must now be empty; any name still there is a leftover.
    fs::remove(path);
    EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{});
  }
}

#ifndef _WIN32

struct stat StatOf(const fs::path& path) {
  // Read with lstat, so a link is described itself and not the file it leads to.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST_F(FilesTest, OutputFileReplacesAFileAsItWasAndKeepsALink) {
  // Only root can make a file another user's; the owner is then kept too.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  fs::create_directories(dir_ / "other");
  const auto make_file = [&](const fs::path& path) {
    // Write takes a name below the test's folder, so the full path is made relative to it.
    Write(fs::relative(path, dir_).string(), "old");
    // Set explicitly, because the mode a new file gets depends on the umask of the process.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  };
  // The setup is a function, run only when its row's turn comes: the rows use the same names, such
  // as link.eml, and could not all exist at once.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string written;  // the name given
    fs::path file;        // where the bytes must be
    bool replaces;        // a file was there, whose mode and owner stay
  };
  const fs::path real = dir_ / "other" / "real.eml";
  const Case cases[] = {
      {"a private file", [&] { make_file(dir_ / "mail.eml"); }, "mail.eml", dir_ / "mail.eml", true},
      {"a link to a file in another folder",
       [&] {
         make_file(real);
         fs::create_symlink("other/real.eml", dir_ / "link.eml");
       },
       "link.eml", real, true},
      {"a link to a link to a file",
       [&] {
         make_file(real);
         fs::create_symlink(real, dir_ / "other" / "second");
         fs::create_symlink("other/second", dir_ / "link.eml");
       },
       "link.eml", real, true},
      // As a shell's redirection would, the file is made where it points.
      {"a link to nothing", [&] { fs::create_symlink("other/real.eml", dir_ / "link.eml"); }, "link.eml", real,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    const std::string path = (dir_ / c.written).string();
    // Noted before writing, so that the link can be compared afterwards: it must still be a link
    // with the same text, relative or absolute as it was made.
    const bool link = fs::is_symlink(path);
    const std::string link_text = link ? fs::read_symlink(path).string() : "";
    OutputFile file(path);
    EXPECT_EQ(file.Path(), path);
    // The temporary file lies in the folder of the file the link finally leads to, not in the
    // folder of the link.
    EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), c.file.parent_path());
    file.Write("new");
    file.Commit();
    EXPECT_EQ(ReadWholeFile(c.file.string()), "new");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
    if (link) {
      ASSERT_TRUE(fs::is_symlink(path));
      EXPECT_EQ(fs::read_symlink(path).string(), link_text);
    }
    const struct stat info = StatOf(c.file);
    if (c.replaces) {
      // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and leaves
      // out the file type.
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(info.st_uid, owner);
      EXPECT_EQ(info.st_gid, group);
    }
    for (const fs::path& folder : {dir_, dir_ / "other"}) {
      for (const std::string& name : NamesIn(folder)) {
        EXPECT_EQ(name.find(OutputFile::kUnfinishedMark), std::string::npos) << name;
      }
    }
    for (const fs::path& folder : {dir_ / "other", dir_}) {
      for (const std::string& name : NamesIn(folder)) {
        // Clears the way for the next row. The folder "other" itself stays, since the later rows
        // put their files there.
        if (name != "other") fs::remove(folder / name);
      }
    }
  }
}

TEST_F(FilesTest, OutputFileWritesStraightIntoADeviceOrFifo) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = RandomBytes(300 * 1024, 46);  // more than a pipe holds
  std::string arrived;
  // Started before the writer, since opening a FIFO for writing usually waits for a reader and
  // this much content passes only while someone empties the pipe.
  std::thread reader([&] { arrived = ReadWholeFile(fifo); });
  {
    // The block ends the writer before the join. The reader reads to the end of the FIFO, which
    // comes only when the writing side is closed, so joining earlier could wait forever.
    OutputFile file(fifo);
    EXPECT_TRUE(file.WritesThrough());
    EXPECT_EQ(file.TemporaryPath(), "");
    file.Write(content);
    file.Commit();
  }
  reader.join();
  EXPECT_TRUE(arrived == content) << arrived.size();
  // A write through a temporary file would have put a regular file in the FIFO's place.
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
  EXPECT_EQ(NamesIn(dir_), std::vector<std::string>{"fifo"});

  // The system's own /dev/null stays what it is; /dev/full tells its reason.
  const struct stat null_before = StatOf("/dev/null");
  {
    OutputFile file("/dev/null");
    EXPECT_TRUE(file.WritesThrough());
    file.Write(content);
    file.Commit();
  }
  const struct stat null_after = StatOf("/dev/null");
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  // The same device number and inode show that the node is still the one from before, not a new
  // one of the same kind.
  EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
  EXPECT_EQ(null_after.st_ino, null_before.st_ino);
  if (fs::exists("/dev/full")) {
    OutputFile file("/dev/full");
    file.Write(content);
    EXPECT_TRUE(file.Failed());  // more than the buffer: written and refused already
    // The write itself does not throw: the failure is kept, can be asked for with Failed, and is
    // raised with its reason by Commit.
    try {
      file.Commit();
      FAIL() << "no exception";
    } catch (const InOutError& error) {
      EXPECT_STREQ(error.what(), "Cannot write file '/dev/full': No space left on device");
    }
    EXPECT_TRUE(S_ISCHR(StatOf("/dev/full").st_mode));
  }
}

TEST_F(FilesTest, OutputFileRefusesWhatIsNeitherFileNorStream) {
  const std::string socket_path = (dir_ / "socket").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path has to fit in sun_path with its closing NUL, or the copy below would run past it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding makes the socket's node in the folder, which is all that is needed; nothing listens on
  // it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> refused = {socket_path};
  // A block device node of a number no driver has: never opened.
  const std::string block = (dir_ / "block").string();
  // Making a device node needs root and may be denied even then. Without it the test goes on with
  // the socket alone.
  if (::geteuid() == 0 && ::mknod(block.c_str(), S_IFBLK | 0600, makedev(240, 77)) == 0) refused.push_back(block);
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    try {
      OutputFile file(path);
      FAIL() << "no exception";
    } catch (const InOutError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot create file '" + path + "': Neither a file nor a character device nor a FIFO");
    }
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)));
  }
  ::close(fd);
  // As many names as refused paths: the nodes are still there, and no temporary file was added.
  EXPECT_EQ(NamesIn(dir_).size(), refused.size());
}

#endif  // _WIN32

// Each row has a result for either system, because a backslash and a drive's colon separate only
// on Windows. From "a/b\c.txt" POSIX takes "b\c.txt" and Windows "c.txt"; a path that ends in a
// separator has an empty name on both.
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
