// One very long line of setup output: fed to out in the build's 4096-byte
// pieces, then the work screen drawn with the details shown, as the window
// would draw it next. Peak memory (maxrss) is reported beside the time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "../tests/runprobe.h"
#include "app.h"
#include "recording.h"

using namespace kestrune;

namespace {

// Compiler chatter without a line feed: 4096 bytes, repeated.
std::string piece() {
  std::string s;
  for (int i = 0; s.size() < 4096; i++) s += "-I/usr/include/engine/module" + std::to_string(i) + " ";
  s.resize(4096);
  return s;
}

void longLine(benchmark::State& state) {
  const std::string p = piece();
  const size_t pieces = static_cast<size_t>(state.range(0)) << 20 >> 12;
  for (auto _ : state) {
    auto a = bareApp();
    Headless h(*a);
    // The build's run as the build task feeds it, then its picture on the
    // work screen with the details shown, as the frame loop copies it.
    Tasks tasks;
    BuildRun run{tasks, [](int64_t) {}};
    buildRunProbe::out(run, "[3/9] Compiling the engine\n");
    for (size_t i = 0; i < pieces; i++) buildRunProbe::out(run, p);
    a->stage(screenWork, a->loaded(), true, run.snapshot());
    a->Draw(*h.canvas);
    benchmark::DoNotOptimize(buildRunProbe::fields(run).lines.back().size());
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["maxrss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieces * p.size()));
}

}  // namespace

// MiB of the line; one iteration each, the peak is the process's.
BENCHMARK(longLine)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
