// The path and file seams: cleaning and joining paths, and the writers that
// the launcher log (one appended line), the state file (an atomic
// replacement, bound by fsync) and the build log (a new file) go through.
#include "file.h"

#include <benchmark/benchmark.h>

#include <string>

#include "paths.h"
#include "testutil.h"

namespace {

void BM_clean(benchmark::State& s) {
  const std::string p = "/home/player/kestrune/./port/../port/build//game/data/file.pak/";
  for (auto _ : s) benchmark::DoNotOptimize(kestrune::clean(p));
}
BENCHMARK(BM_clean);

void BM_cleanShare(benchmark::State& s) {
  const std::string p = "\\\\server\\share\\games\\.\\port\\..\\port\\build\\game\\data\\file.pak\\";
  for (auto _ : s) benchmark::DoNotOptimize(kestrune::cleanAs(p, true));
}
BENCHMARK(BM_cleanShare);

void BM_join(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(kestrune::join("/home/player/kestrune", "port", "build.log"));
}
BENCHMARK(BM_join);

void BM_appendLine(benchmark::State& s) {
  kestrune::testing::TempDir d;
  const std::string p = d / "launcher.log", line = "2026-12-16T18:00:00Z start /usr/bin/kestrune-launcher v1\n";
  for (auto _ : s) benchmark::DoNotOptimize(kestrune::appendFile(p, line));
}
BENCHMARK(BM_appendLine);

void BM_writeFileAtomic(benchmark::State& s) {
  kestrune::testing::TempDir d;
  const std::string p = d / "port.json", bytes(200, 'x');
  for (auto _ : s) benchmark::DoNotOptimize(kestrune::writeFileAtomic(p, bytes));
}
BENCHMARK(BM_writeFileAtomic)->Unit(benchmark::kMicrosecond);

void BM_createNew(benchmark::State& s) {
  kestrune::testing::TempDir d;
  int n = 0;
  for (auto _ : s) {
    auto fd = kestrune::createNew(d / ("build-" + std::to_string(n++) + ".log"), 0666);
    if (fd) kestrune::sysClose(*fd);
  }
}
BENCHMARK(BM_createNew)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
