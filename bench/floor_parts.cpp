// The parts of the least a send of FILE as an attachment costs on this
// machine, each on its own: reading the file, base64 of it with the
// library's encoder (the fastest this processor runs), and moving the wire
// bytes (62 for each 45-byte line) through a loopback TCP socket into a
// reader that discards them. CPU time of the thread doing the work (user +
// system, so the kernel's copy into the socket counts), best of RUNS.
// Usage: floor_parts FILE [RUNS]   prints "read S", "encode S", "send S",
// the wire bytes, and the encoder's path
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "smtp/base64_line.h"

namespace {

using tessiva::smtp::kBase64LineBytes;
using tessiva::smtp::kBase64WireLineChars;

double ThreadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr std::size_t kLines = 23302;  // about 1 MiB of file per block
constexpr std::size_t kBlock = kLines * kBase64LineBytes;

// Reads the file block by block; the bytes go nowhere.
std::size_t ReadFile(const char* path, char* block) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block, kBlock);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

// Encodes the file's bytes, already in memory, block by block into one
// transmit-sized buffer.
std::size_t Encode(const std::vector<char>& file, char* out) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at + kBlock <= file.size(); at += kBlock) {
    chars += tessiva::smtp::EncodeBase64Lines(file.data() + at, kLines, out);
  }
  const std::size_t rest = (file.size() % kBlock) / kBase64LineBytes;
  chars += tessiva::smtp::EncodeBase64Lines(file.data() + file.size() - file.size() % kBlock, rest, out);
  return chars;
}

// Writes `bytes` of a pre-built buffer into a loopback connection whose
// other end a thread reads and drops.
double Send(std::size_t bytes, const std::vector<char>& buffer) {
  using asio::ip::tcp;
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(context);
  writer.connect(acceptor.local_endpoint());
  tcp::socket reader = acceptor.accept();
  std::thread drain([&reader] {
    std::vector<char> sink(1 << 20);
    std::error_code ec;
    while (!ec) reader.read_some(asio::buffer(sink), ec);
  });
  const double start = ThreadCpu();
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, buffer.size());
    asio::write(writer, asio::buffer(buffer.data(), n));
    left -= n;
  }
  const double used = ThreadCpu() - start;
  writer.shutdown(tcp::socket::shutdown_send);
  drain.join();
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const auto block = std::make_unique<char[]>(kBlock);
  std::vector<char> out(kLines * kBase64WireLineChars);
  double read = 1e9, encode = 1e9, send = 1e9;
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadCpu();
    size = ReadFile(argv[1], block.get());
    read = std::min(read, ThreadCpu() - start);
  }
  std::vector<char> file(size);
  {
    const int fd = ::open(argv[1], O_RDONLY);
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::read(fd, file.data() + at, size - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  std::size_t chars = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadCpu();
    chars = Encode(file, out.data());
    encode = std::min(encode, ThreadCpu() - start);
  }
  const std::size_t wire = (size + kBase64LineBytes - 1) / kBase64LineBytes * kBase64WireLineChars;
  for (int i = 0; i < runs; ++i) send = std::min(send, Send(wire, out));
  const std::string path(tessiva::smtp::Base64PathName(tessiva::smtp::ActiveBase64Path()));
  std::printf("read %.4f\nencode %.4f\nsend %.4f\nwire %zu\nencoded %zu\npath %s\n", read, encode, send, wire, chars,
              path.c_str());
  return 0;
}
