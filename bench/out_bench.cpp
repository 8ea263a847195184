// Setup output through the cleaner into the output lines, as the build task
// feeds it: 4096-byte pieces, the 5000-line cap in force.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "../tests/runprobe.h"
#include "build_run.h"
#include "tasks.h"
#include "term/cleaner.h"

using namespace kestrune;

namespace {

// About 8 MiB of console output: coloured progress lines, CR-redrawn
// percentages and plain compiler chatter, with some UTF-8.
std::string consoleStream() {
  std::mt19937 rng(7);
  std::string s;
  int step = 0;
  while (s.size() < (8u << 20)) {
    switch (rng() % 4) {
      case 0:
        s += "\x1b[32m[" + std::to_string(++step % 500) + "/500]\x1b[0m Compiling src/engine/render_" +
             std::to_string(rng() % 1000) + ".cpp\r\n";
        break;
      case 1:
        for (int p = 0; p <= 100; p += 25) s += "\r  downloading " + std::to_string(p) + "%";
        s += "\r\n";
        break;
      case 2:
        s += "warning: unused variable \xe2\x80\x98x\xe2\x80\x99 in r\xc3\xa9sum\xc3\xa9.cpp:" +
             std::to_string(rng() % 9000) + "\r\n";
        break;
      default: s += "\x1b[2K\x1b[1G  linking\x1b[5C(" + std::to_string(rng() % 100) + " objects)\r\n";
    }
  }
  return s;
}

void cleanedOutput(benchmark::State& state) {
  const std::string stream = consoleStream();
  size_t lines = 0;
  for (auto _ : state) {
    Tasks tasks;
    BuildRun run{tasks, [](int64_t) {}};
    term::Cleaner c;
    for (size_t at = 0; at < stream.size(); at += 4096)
      buildRunProbe::out(run, c.Clean(std::string_view(stream).substr(at, 4096)));
    buildRunProbe::out(run, c.Flush());
    lines += static_cast<size_t>(std::count(stream.begin(), stream.end(), '\n'));
    benchmark::DoNotOptimize(buildRunProbe::fields(run).lines.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(cleanedOutput)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
