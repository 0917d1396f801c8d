// Quoted-printable of text lines, a wire line at a time into one buffer, as
// the transfer takes them: a usual short line, a long German one, and a
// line of binary-like bytes that is mostly "=XX".
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "smtp/quoted_printable.h"

namespace {

using tessiva::smtp::kQuotedPrintableLineLength;
using tessiva::smtp::QuotedPrintableLine;

std::string Text(int kind) {
  if (kind == 0) return "Sehr geehrte Damen und Herren, anbei der Bericht vom 3. M\xC3\xA4rz.";
  std::string text;
  while (text.size() < 5000) {
    text += kind == 1 ? "Pr\xC3\xBC" "fbericht M\xC3\xA4rz f\xC3\xBCr J\xC3\xBCrgen M\xC3\xBCller, Gr\xC3\xBC\xC3\x9F" "e. "
                      : "\x01\xFF=\x80\x90";
  }
  return text;
}

void BM_QuotedPrintableLine(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)));
  char wire[kQuotedPrintableLineLength];
  QuotedPrintableLine encoder;
  for (auto _ : state) {
    for (encoder.Start(text); !encoder.Done();) benchmark::DoNotOptimize(encoder.Next(wire));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuotedPrintableLine)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
