// The transfer loop against a sink in this process: one message of
// generated lines per iteration, each line handed to the socket when the one
// before it has left; the rate is lines per second. Lines that begin with a
// "." show what dot-stuffing adds; an attachment adds the file and base64,
// and its lines go in bulk unless a class's own code behind a line hook
// makes them one by one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "in_process_sink.h"
#include "platform/files.h"
#include "smtp/sync_smtp_cli.h"

namespace {

using tessiva::bench::InProcessSink;
using tessiva::smtp::TCustomSmtpClient;
using tessiva::smtp::TSyncSmtpCli;

constexpr int kLines = 20000;

// A client connected to the sink for the whole benchmark.
template <class Client>
struct SessionOf {
  InProcessSink sink;  // first: it outlives the client's connection
  Client client;

  explicit SessionOf(benchmark::State& state) {
    client.Host = "127.0.0.1";
    client.Port = std::to_string(sink.Port());
    client.SignOn = "bench.example";
    client.FromName = "bench@example.com";
    client.RcptName = {"sink@example.org"};
    if (!client.SyncOpen()) state.SkipWithError("no session with the sink");
  }
  ~SessionOf() { client.SyncQuit(); }
};
using Session = SessionOf<TSyncSmtpCli>;

void TransferLines(benchmark::State& state, const char* text) {
  Session session(state);
  const std::size_t length = std::strlen(text) + 1;
  session.client.OnGetData = [&](TCustomSmtpClient*, std::int32_t number, char* line, std::int32_t, bool& more) {
    more = number <= kLines;
    std::memcpy(line, text, length);
  };
  for (auto _ : state) {
    if (!session.client.SyncData()) state.SkipWithError("transfer failed");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// 60 characters, as base64 lines are.
constexpr char kPlainLine[] = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJz";
constexpr char kDotLine[] = ".UJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJz";

void BM_TransferLine(benchmark::State& state) { TransferLines(state, kPlainLine); }
void BM_TransferDotStuffedLine(benchmark::State& state) { TransferLines(state, kDotLine); }
BENCHMARK(BM_TransferLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferDotStuffedLine)->Unit(benchmark::kMillisecond);

// Code of its own behind ReadBase64Line: every line of the attachment is
// made through it.
class LineByLineClient : public TSyncSmtpCli {
 protected:
  void ReadBase64Line(tessiva::platform::InputFile& File, char* Line, bool& More) override {
    TSyncSmtpCli::ReadBase64Line(File, Line, More);
  }
};

enum class Watch { kNobody, kDisplayAndProgress, kLineHook };

// An attachment of 45 * kLines bytes: the supplier of TSmtpCli, the file
// and base64 besides the transfer. Its lines go in bulk, also where an
// OnDisplay handler sees each and a progress handler follows; an override
// of ReadBase64Line makes them one by one.
template <class Client>
void TransferAttachment(benchmark::State& state, Watch watch) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tessiva-bench-" + std::to_string(std::random_device{}()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    std::string block(45, '\0');
    for (int i = 0; i < kLines; ++i) {
      for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>(i * 7 + j * 13);
      file << block;
    }
  }
  {
    SessionOf<Client> session(state);
    session.client.EmailFiles = {path.string()};
    if (watch == Watch::kDisplayAndProgress) {
      session.client.OnDisplay = [](TCustomSmtpClient*, const std::string&) {};
      session.client.OnProgress = [](TCustomSmtpClient*, std::uint64_t, std::uint64_t) {};
    }
    for (auto _ : state) {
      if (!session.client.SyncData()) state.SkipWithError("transfer failed");
    }
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * kLines * 45);
}

void BM_TransferAttachmentInBulk(benchmark::State& state) {
  TransferAttachment<TSyncSmtpCli>(state, Watch::kNobody);
}
void BM_TransferAttachmentWatched(benchmark::State& state) {
  TransferAttachment<TSyncSmtpCli>(state, Watch::kDisplayAndProgress);
}
void BM_TransferAttachmentLineByLine(benchmark::State& state) {
  TransferAttachment<LineByLineClient>(state, Watch::kLineHook);
}
BENCHMARK(BM_TransferAttachmentInBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferAttachmentWatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferAttachmentLineByLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
