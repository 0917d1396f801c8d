// Base64 of one line: a full 45-byte group, and the short last line of a
// file whose size is not a multiple of 45.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "smtp/base64_line.h"

namespace {

using tessiva::smtp::EncodeBase64Line;
using tessiva::smtp::kBase64LineBytes;
using tessiva::smtp::kBase64LineChars;

void BM_Base64Line(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::array<unsigned char, kBase64LineBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  std::array<char, kBase64LineChars> line{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(EncodeBase64Line(bytes.data(), size, line.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Base64Line)->Arg(45)->Arg(44)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
