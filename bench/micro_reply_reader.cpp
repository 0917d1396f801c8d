// The reply reader: a reply of many lines ("250-" continuations, then
// "250 ") to RSET, read from a sink in this process; the rate is reply
// lines per second.
#include <benchmark/benchmark.h>

#include <string>

#include "in_process_sink.h"
#include "smtp/sync_smtp_cli.h"

namespace {

using tessiva::bench::InProcessSink;
using tessiva::smtp::TSyncSmtpCli;

void BM_ReplyLine(benchmark::State& state) {
  const auto lines = static_cast<int>(state.range(0));
  std::string reply;
  for (int i = 1; i < lines; ++i) reply += "250-continuation line " + std::to_string(i) + " of a long reply\r\n";
  reply += "250 ok\r\n";
  InProcessSink sink(reply);
  {
    TSyncSmtpCli client;
    client.Host = "127.0.0.1";
    client.Port = std::to_string(sink.Port());
    client.SignOn = "bench.example";
    if (!client.SyncOpen()) state.SkipWithError("no session with the sink");
    for (auto _ : state) {
      if (!client.SyncRset()) state.SkipWithError("RSET failed");
    }
    client.SyncQuit();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_ReplyLine)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
