// Base64 with each implementation the processor runs: one line (a full
// 45-byte group, and the short last line of a file whose size is not a
// multiple of 45), and full lines in bulk, as a transmit buffer takes them
// (each 60 characters and CR LF). The bytes processed are the input bytes,
// so the rates compare with coreutils base64 on the same file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "smtp/base64_line.h"

namespace {

using tessiva::smtp::Base64Path;
using tessiva::smtp::kBase64LineBytes;
using tessiva::smtp::kBase64LineChars;
using tessiva::smtp::kBase64WireLineChars;

void FillBytes(unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
}

void BM_Base64Line(benchmark::State& state, Base64Path path) {
  tessiva::smtp::UseBase64Path(path);
  const auto size = static_cast<std::size_t>(state.range(0));
  std::array<unsigned char, kBase64LineBytes> bytes{};
  FillBytes(bytes.data(), bytes.size());
  std::array<char, kBase64LineChars> line{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(tessiva::smtp::EncodeBase64Line(bytes.data(), size, line.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A block of lines per call: 64 KiB of output fits the first levels of the
// cache, as a transmit buffer being filled does; 1 MiB of input does not.
void BM_Base64Lines(benchmark::State& state, Base64Path path) {
  tessiva::smtp::UseBase64Path(path);
  const auto lines = static_cast<std::size_t>(state.range(0));
  const auto input_lines = static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> bytes(input_lines * kBase64LineBytes);
  FillBytes(bytes.data(), bytes.size());
  std::vector<char> out(lines * kBase64WireLineChars);
  std::size_t at = 0;
  for (auto _ : state) {
    // The input walks through the whole block, as a file being read does.
    if (at + lines > input_lines) at = 0;
    benchmark::DoNotOptimize(tessiva::smtp::EncodeBase64Lines(bytes.data() + at * kBase64LineBytes, lines, out.data()));
    benchmark::ClobberMemory();
    at += lines;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines * kBase64LineBytes));
}

}  // namespace

int main(int argc, char** argv) {
  for (Base64Path path : {Base64Path::kPortable, Base64Path::kSsse3, Base64Path::kAvx2}) {
    if (!tessiva::smtp::Base64PathAvailable(path)) continue;
    const std::string name(tessiva::smtp::Base64PathName(path));
    benchmark::RegisterBenchmark(("BM_Base64Line/" + name).c_str(), BM_Base64Line, path)->Arg(45)->Arg(44)->Arg(1);
    // 1056 lines: 64 KiB of output; the input from a 1 MiB block.
    benchmark::RegisterBenchmark(("BM_Base64Lines/" + name).c_str(), BM_Base64Lines, path)
        ->Args({1056, 1056 * 22});
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
