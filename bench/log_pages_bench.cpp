// The paged build log on a 64 MiB log: indexing it whole, following 1 MiB of
// growth, and reading a page of 40 lines at its start, middle and end. The
// memory counters are the process's resident set: rss_growth_KiB is the peak
// while indexing and reading over what was resident before, so it holds the
// index, the read buffers and the page, and nothing of the file's bytes.
#include "log_pages.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "testutil.h"

using namespace kestrune;

namespace {

// Build output's shape: mostly short lines, now and then a very long one.
std::string line(uint64_t i) {
  std::string s = "[" + std::to_string(i % 400) + "/400] Compiling src/module" + std::to_string(i) + ".c";
  if (i % 997 == 0) s += " -I" + std::string(20000, 'i');
  return s + std::string(i * 7919 % 120, ' ') + "\n";
}

// The log, made once for all the benchmarks; the lines it holds.
struct bigLog {
  kestrune::testing::TempDir dir;
  std::string path = dir / "big.log";
  uint64_t lines = 0;

  bigLog() {
    std::ofstream f(path, std::ios::binary);
    std::string chunk;
    uint64_t written = 0;
    while (written < (uint64_t{64} << 20)) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) chunk += line(lines++);
      f << chunk;
      written += chunk.size();
    }
  }
};

bigLog& log64() {
  static bigLog b;
  return b;
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char buf[256];
  long v = -1;
  std::string k = std::string(key) + ":";
  while (std::fgets(buf, sizeof buf, f))
    if (std::string(buf).starts_with(k)) v = std::atol(buf + k.size());
  std::fclose(f);
  return v;
}

// Starts the peak resident set again from what is resident now, with the
// memory freed before given back to the system, so that what the reader
// takes shows as growth.
void resetPeak() {
  ::malloc_trim(0);
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_index64MiB(benchmark::State& s) {
  bigLog& b = log64();
  long before = 0;
  size_t index = 0;
  for (auto _ : s) {
    s.PauseTiming();
    resetPeak();
    before = statusKiB("VmRSS");
    s.ResumeTiming();
    logPages p(b.path);
    p.refresh();
    for (uint64_t first : {uint64_t{0}, b.lines / 2, b.lines - 40}) benchmark::DoNotOptimize(p.lines(first, 40));
    index = p.indexBytes();
    if (p.count() != b.lines) s.SkipWithError("wrong line count");
  }
  s.counters["rss_growth_KiB"] = static_cast<double>(statusKiB("VmHWM") - before);
  s.counters["index_KiB"] = static_cast<double>(index) / 1024;
  s.counters["lines"] = static_cast<double>(b.lines);
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * (int64_t{64} << 20));
}
BENCHMARK(BM_index64MiB)->Unit(benchmark::kMillisecond);

// Reading one page of 40 lines: arg 0 the start, 1 the middle, 2 the end.
void BM_page(benchmark::State& s) {
  bigLog& b = log64();
  logPages p(b.path);
  p.refresh();
  uint64_t first = s.range(0) == 0 ? 0 : s.range(0) == 1 ? b.lines / 2 : b.lines - 40;
  for (auto _ : s) benchmark::DoNotOptimize(p.lines(first, 40));
}
BENCHMARK(BM_page)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A build that goes on: 1 MiB more, then a refresh that reads only it.
void BM_follow1MiB(benchmark::State& s) {
  kestrune::testing::TempDir d;
  const std::string path = d / "growing.log";
  std::string more;
  for (uint64_t i = 0; more.size() < (1 << 20); i++) more += line(i);
  { std::ofstream(path, std::ios::binary) << more; }
  logPages p(path);
  p.refresh();
  for (auto _ : s) {
    s.PauseTiming();
    { std::ofstream(path, std::ios::binary | std::ios::app) << more; }
    s.ResumeTiming();
    p.refresh();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * more.size()));
}
BENCHMARK(BM_follow1MiB)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
