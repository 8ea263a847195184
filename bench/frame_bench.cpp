// One Draw of the busiest frame there is on the cairo canvas, at scale 1 and 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app.h"
#include "embedded.h"
#include "recording.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;

namespace {

// The state file of a game built before, as the picker's marks read it.
void builtMark(const std::string& config, const entry& e) {
  manifest named;
  named.Repo = e.Repo;
  testing::writeFile(config + "/kestrune-launcher/" + named.name() + ".json", R"({"built":"v1.0.0"})");
}

// A home of the benchmark's own: no saved state or game of the machine's.
struct emptyHome {
  testing::TempDir home;
  testing::EnvVar h{"HOME", home.path()};
  testing::EnvVar cfg{"XDG_CONFIG_HOME", home / "config"};
  testing::EnvVar data{"XDG_DATA_HOME", std::nullopt};
};

// Turns the wheel on the picker until it stands at scroll, in the frame loop
// as the window does.
void scrollPicker(App& a, Headless& h, double scroll) {
  h.in.x = 450;
  h.in.y = 300;
  // One notch moves the grid by a row of 38 units.
  h.in.wheel = -(scroll - a.picks().scroll) / 38;
  h.tick();
}

void busiestFrame(benchmark::State& state) {
  double k = static_cast<double>(state.range(0));
  emptyHome home;
  // A newer launcher, offered by the release check from a loopback server.
  testing::TestServer server;
  testing::EnvVar api{"KESTRUNE_GITHUB_API", server.url()};
  auto a = bareApp();
  auto m = loadManifest(*readGameFS("game/launcher.json"));
  if (!m.ok()) {
    state.SkipWithError("the built-in manifest did not load");
    return;
  }
  server.json("/repos/" + m->Repo + "/releases",
              R"([{"tag_name":"v0.2.0","html_url":"https://github.com/)" + m->Repo +
                  R"(/releases/tag/v0.2.0","draft":false,"prerelease":false,"assets":[{"name":"a.zip","size":1}]}])");
  a->load(*m);
  a->checkRelease();
  a->say(
      "Could not download corvalent/skyreach-kestrune at main: the connection to github.com timed out after 30 "
      "seconds; check the network and try again, or pick another build folder than "
      "/home/player/kestrune/skyreach-kestrune");
  Headless h(*a, k);
  while (a->background().active() > 0 || a->background().pending() > 0) h.update();
  h.draw();
  if (!h.rec->find("button", "v0.2.0 is out: download")) state.SkipWithError("no newer launcher was offered");
  for (auto _ : state) a->Draw(*h.canvas);
}

// The picker with the whole built-in catalog (66 entries), scrolled to the
// middle so that rows are cut at both edges of the view.
void pickerFrame(benchmark::State& state) {
  double k = static_cast<double>(state.range(0));
  emptyHome home;
  std::vector<entry> games = loadCatalog().value();
  for (size_t i = 0; i < games.size(); i += 5) builtMark(home.home / "config", games[i]);
  auto a = bareApp();
  a->useCatalog(games);
  Headless h(*a, k);
  while (a->background().active() > 0 || a->background().pending() > 0) h.update();
  scrollPicker(*a, h, 217);
  if (std::abs(a->picks().scroll - 217) > 0.01) state.SkipWithError("the picker did not scroll to 217");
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
    if (i % 5 == 0) builtMark(config, out.back());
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
    std::vector<entry> catalog = games;
    Headless h(*a, 1);
    state.ResumeTiming();
    a->useCatalog(std::move(catalog));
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
  a->useCatalog(bigCatalog(home / "config"));
  Headless h(*a, 1);
  while (a->background().active() > 0 || a->background().pending() > 0) h.update();
  scrollPicker(*a, h, 40000);
  if (std::abs(a->picks().scroll - 40000) > 0.01) state.SkipWithError("the picker did not scroll to 40000");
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
