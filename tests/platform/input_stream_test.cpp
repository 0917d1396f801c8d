// Input without a size known ahead: standard input, a FIFO, /dev/stdin,
// read whole.
#include "platform/input_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/exception.h"
#include "platform/files.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessiva::platform {
namespace {

using test::TempDir;

// Some bytes a text mode would change: CR LF, a Ctrl+Z, a NUL, and more
// than one block.
std::string Bytes() {
  std::string bytes = "Zeile 1\r\nZeile 2\n\x1a\r\n";
  // Appending the literal "\0" would add nothing, since a C string ends at its first NUL; the
  // count constructor adds the byte itself.
  bytes += std::string(1, '\0');
  // Each line carries its own number, so a block lost, repeated or swapped makes the comparison
  // fail.
  for (int i = 0; bytes.size() < 200'000; ++i) bytes += std::to_string(i) + "\r\n";
  return bytes;
}

// Standard input comes from `file` while it lives.
class StdinFrom {
 public:
  // Takes over the FILE, which the destructor closes. The swap is made on descriptor 0, with a
  // duplicate of the old one kept in saved_ to restore it from.
  explicit StdinFrom(std::FILE* file) : file_(file) {
#ifdef _WIN32
    saved_ = _dup(0);
    _dup2(_fileno(file_), 0);
#else
    saved_ = ::dup(0);
    ::dup2(::fileno(file_), 0);
#endif
  }
  ~StdinFrom() {
#ifdef _WIN32
    _dup2(saved_, 0);
    _close(saved_);
#else
    ::dup2(saved_, 0);
    ::close(saved_);
#endif
    std::fclose(file_);
  }
  // A copy would restore descriptor 0 and close both handles a second time.
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  std::FILE* file_;
  int saved_;
};

TEST(InputStream, StandardInputAsBytesToItsEnd) {
  TempDir dir;
  const std::string bytes = Bytes();
  std::FILE* file = std::fopen(dir.WriteFile("body.txt", bytes).string().c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Declared after dir and so destroyed before it: the file is closed by the time the TempDir
  // goes.
  StdinFrom redirect(file);
  EXPECT_EQ(ReadStandardInput(), bytes);
}

TEST(InputStream, ARegularFileToItsEndAndErrorsByName) {
  TempDir dir;
  const std::string bytes = Bytes();
  const std::string path = dir.WriteFile("body.txt", bytes).string();
  EXPECT_TRUE(OpensAsFile(path));
  EXPECT_EQ(ReadWholeFile(path), bytes);
  EXPECT_EQ(ReadWholeFile(dir.WriteFile("leer.txt", "").string()), "");
  EXPECT_FALSE(OpensAsFile((dir / "fehlt.txt").string()));
  EXPECT_FALSE(OpensAsFile(dir.Path().string()));
  const std::string missing = (dir / "fehlt.txt").string();
  try {
    ReadWholeFile(missing);
    // Reached only if nothing was thrown; FAIL then ends the test.
    FAIL() << "read";
  } catch (const InOutError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file '" + missing + "'"), std::string::npos) << e.what();
  }
}

#ifndef _WIN32
TEST(InputStream, AFifoAndDevStdinWhichNoFileCheckTakes) {
  TempDir dir;
  const std::string bytes = Bytes();
  const std::string fifo = (dir / "body.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(FileExists(fifo));  // why the reader is needed
  // No writer exists yet, so this has to answer without waiting for one.
  EXPECT_TRUE(OpensAsFile(fifo));
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread of its
  // own while ReadWholeFile reads here.
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  });
  const std::string read = ReadWholeFile(fifo);
  writer.join();
  EXPECT_EQ(read, bytes);

  // /dev/stdin on a pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::thread feeder([&] {
    // Only 1000 bytes, which a pipe's buffer holds, so the write does not depend on the reader.
    // Closing this end afterwards is what gives the reader its end of stream.
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], bytes.data(), 1000);
    ::close(pipe_fds[1]);
  });
  std::string piped;
  {
    // The stream from fdopen owns the pipe's read end, so the redirect closes it at the end of
    // this block.
    StdinFrom redirect(::fdopen(pipe_fds[0], "rb"));
    EXPECT_TRUE(OpensAsFile("/dev/stdin"));
    piped = ReadWholeFile("/dev/stdin");
  }
  feeder.join();
  EXPECT_EQ(piped, bytes.substr(0, 1000));
}
#endif

}  // namespace
}  // namespace tessiva::platform
