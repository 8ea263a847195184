// One Draw of the busiest frame there is on the cairo canvas, at scale 1 and 2.
#include <benchmark/benchmark.h>

#include "app.h"
#include "embedded.h"
#include "recording.h"

using namespace kestrune;

namespace {

void busiestFrame(benchmark::State& state) {
  double k = static_cast<double>(state.range(0));
  auto a = bareApp();
  if (auto m = loadManifest(*readGameFS("game/launcher.json")); m.ok()) {
    a->port.m = *m;
    a->port.accent = parseAccent(m->Accent).value_or(defaultAccent);
  }
  a->newTag = "v0.2.0";
  a->msg =
      "Could not download corvalent/skyreach-kestrune at main: the connection to github.com timed out after 30 "
      "seconds; check the network and try again, or pick another build folder than "
      "/home/player/kestrune/skyreach-kestrune";
  Headless h(*a, k);
  h.update();
  for (auto _ : state) a->Draw(*h.canvas);
}

// The picker with the whole built-in catalog (66 entries), scrolled to the
// middle so that rows are cut at both edges of the view.
void pickerFrame(benchmark::State& state) {
  double k = static_cast<double>(state.range(0));
  auto a = bareApp();
  a->games = loadCatalog().value();
  a->isBuilt.assign(a->games->size(), false);
  for (size_t i = 0; i < a->isBuilt.size(); i += 5) a->isBuilt[i] = true;
  a->scr = screenPick;
  a->scroll = 217;
  Headless h(*a, k);
  h.update();
  for (auto _ : state) a->Draw(*h.canvas);
}

}  // namespace

BENCHMARK(busiestFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(pickerFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
