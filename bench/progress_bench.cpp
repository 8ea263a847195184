// What following a download costs: the rate meter fed as often as libcurl
// calls back, and a whole fetch from a loopback server with and without a
// listener paced as the build's is.
#include "progress.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "github.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

void BM_RateMeterAdd(benchmark::State& state) {
  rateMeter m;
  auto t = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  for (auto _ : state) {
    // A 16 KiB piece every 4 ms: about 4 MB/s.
    t += std::chrono::milliseconds(4);
    bytes += 16 << 10;
    m.add(t, bytes);
    benchmark::DoNotOptimize(m.rate());
  }
}
BENCHMARK(BM_RateMeterAdd);

// A 64 MiB archive of random bytes, fetched whole; range(0) 1 listens.
void BM_Fetch(benchmark::State& state) {
  std::mt19937 rng(7);
  std::string data(64u << 20, 0);
  for (char& c : data) c = static_cast<char>(rng());
  TestServer server;
  server.file("/owner/port/archive/big.zip",
              makeZip({fileItem("port-big/data.bin", data), fileItem("port-big/a.c", "int a;\n")}, 0));
  TempDir tmp;
  EnvVar web{"KESTRUNE_GITHUB_WEB", server.url()};
  EnvVar tmpdir{"TMPDIR", tmp.path()};
  bool listen = state.range(0) == 1;
  uint64_t reports = 0;
  rateMeter meter;
  fetchWatch w;
  if (listen) {
    w.downloaded = [&](uint64_t done, int64_t) {
      meter.add(std::chrono::steady_clock::now(), done);
      reports++;
    };
    w.unpacked = [&](uint64_t, uint64_t) { reports++; };
  }
  for (auto _ : state) {
    std::filesystem::remove_all(tmp / "dest");
    if (Status e = fetch({}, "owner/port", "big", tmp / "dest", w)) state.SkipWithError(e->message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.counters["reports"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
  state.SetLabel(listen ? "listened to" : "unheard");
}
BENCHMARK(BM_Fetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
