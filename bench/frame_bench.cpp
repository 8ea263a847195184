// One Draw of the busiest frame there is on the cairo canvas, at scale 1 and 2.
#include <benchmark/benchmark.h>

#include "app.h"
#include "embedded.h"
#include "recording.h"
#include "testutil.h"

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
  a->picker.games = loadCatalog().value();
  a->picker.isBuilt.assign(a->picker.games->size(), false);
  for (size_t i = 0; i < a->picker.isBuilt.size(); i += 5) a->picker.isBuilt[i] = true;
  a->scr = screenPick;
  a->picker.scroll = 217;
  Headless h(*a, k);
  h.update();
  for (auto _ : state) a->Draw(*h.canvas);
}

// A catalog of 10,000 ports, every fifth built: from the picker's start to
// its first frame drawn (the marks may still be on their way), then one frame
// of that picker.
std::vector<entry> bigCatalog(const std::string& config) {
  std::vector<entry> out;
  const char* plats[] = {"PC", "N64", "GameCube", "PS2", "Dreamcast", "GBA"};
  for (int i = 0; i < 10000; i++) {
    out.push_back({"corvalent/port-" + std::to_string(i), "Port number " + std::to_string(i), plats[i % 6]});
    if (i % 5 == 0)
      testing::writeFile(config + "/kestrune-launcher/port-" + std::to_string(i) + ".json", R"({"built":"v1.0.0"})");
  }
  return out;
}

void pickerFirstFrame10k(benchmark::State& state) {
  testing::TempDir home;
  testing::EnvVar cfg("XDG_CONFIG_HOME", home / "config");
  auto games = bigCatalog(home / "config");
  for (auto _ : state) {
    state.PauseTiming();
    auto a = bareApp();
    a->picker.games = games;
    Headless h(*a, 1);
    state.ResumeTiming();
    a->toPicker();
    h.update();
    a->Draw(*h.canvas);
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
}

void pickerFrame10k(benchmark::State& state) {
  testing::TempDir home;
  testing::EnvVar cfg("XDG_CONFIG_HOME", home / "config");
  auto a = bareApp();
  a->picker.games = bigCatalog(home / "config");
  a->toPicker();
  Headless h(*a, 1);
  while (a->tasks.active() > 0 || a->tasks.pending() > 0) h.update();
  a->picker.scroll = 40000;
  h.update();
  for (auto _ : state) a->Draw(*h.canvas);
}

}  // namespace

BENCHMARK(busiestFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(pickerFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK(pickerFirstFrame10k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(pickerFrame10k)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
