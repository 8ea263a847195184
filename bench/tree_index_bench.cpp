// What the tree's index saves: a GitHub-like archive of 20,000 files (150
// MiB unpacked) fetched from a loopback server into a fresh folder; fetched
// again at the same commit, by its id and by a branch the API is asked
// about; fetched again with no index (every file compared while unpacking,
// as before the index); a repair of one changed file; and the check alone.
// Each reports the bytes downloaded and the requests made per fetch.
#include "tree_index.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "github.h"
#include "makezip.h"
#include "sourcetext.h"
#include "testserver.h"
#include "testutil.h"

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

const std::string sha = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr size_t files = 20000;
constexpr size_t totalBytes = size_t{150} << 20;

using kestrune::bench::sourceText;

// Files in folders of 50, mostly small with a few large ones, adding up to
// about totalBytes; the commit's id as the archive's comment, as GitHub gives it.
std::string githubArchive() {
  std::mt19937 rng(42);
  std::vector<zipItem> items{dirItem("port-main/")};
  std::vector<size_t> sizes(files);
  size_t sum = 0;
  for (size_t& s : sizes) {
    uint32_t r = rng() % 100;
    s = r < 70 ? 200 + rng() % 4000 : r < 95 ? 4000 + rng() % 40000 : 40000 + rng() % 400000;
    sum += s;
  }
  for (size_t i = 0; i < files; i++) {
    size_t size = static_cast<size_t>(static_cast<double>(sizes[i]) * totalBytes / static_cast<double>(sum));
    std::string dir = "port-main/src/m" + std::to_string(i / 500) + "/p" + std::to_string(i / 50) + "/";
    if (i % 50 == 0) items.push_back(dirItem(dir));
    items.push_back(fileItem(dir + "f" + std::to_string(i) + ".c", sourceText(rng, size)));
  }
  std::string zip = makeZip(items);
  zip[zip.size() - 2] = 40;
  return zip + sha;
}

// The server, the folders and the archive, made once for all the benchmarks.
struct world {
  TestServer server;
  TempDir tmp;
  std::string dest = tmp / "root/port";
  std::string zip = githubArchive();
  EnvVar web{"KESTRUNE_GITHUB_WEB", server.url()};
  EnvVar api{"KESTRUNE_GITHUB_API", server.url()};
  EnvVar tmpdir{"TMPDIR", tmp / "t"};
  world() {
    fs::create_directories(tmp / "t");
    server.file("/owner/port/archive/" + sha + ".zip", zip);
    server.file("/owner/port/archive/main.zip", zip);
    server.route("/repos/owner/port/commits/main",
                 [](const httplib::Request&, httplib::Response& r) { r.set_content(sha, "text/plain"); });
  }
};

world& the() {
  static world w;
  return w;
}

// One fetch, its downloaded bytes and requests counted into state's counters.
void fetchOnce(benchmark::State& state, const std::string& ref, uint64_t& bytes, size_t& requests) {
  world& w = the();
  size_t before = w.server.requests().size();
  uint64_t got = 0;
  fetchWatch watch;
  watch.downloaded = [&](uint64_t done, int64_t) { got = done; };
  if (Status e = fetch({}, "owner/port", ref, w.dest, watch)) state.SkipWithError(e->message().c_str());
  bytes += got;
  requests += w.server.requests().size() - before;
}

void report(benchmark::State& state, uint64_t bytes, size_t requests) {
  state.counters["downloaded_MiB"] =
      benchmark::Counter(static_cast<double>(bytes) / (1 << 20), benchmark::Counter::kAvgIterations);
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}

// Nothing there yet: the download and the whole unpacking.
void BM_FirstFetch(benchmark::State& state) {
  world& w = the();
  uint64_t bytes = 0;
  size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.dest);
    dropIndex(w.dest);
    state.ResumeTiming();
    fetchOnce(state, sha, bytes, requests);
  }
  report(state, bytes, requests);
}
BENCHMARK(BM_FirstFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same commit again, with its index: no download.
void BM_SecondFetch(benchmark::State& state) {
  world& w = the();
  const std::string ref = state.range(0) ? "main" : sha;
  uint64_t bytes = 0;
  size_t requests = 0;
  fetchOnce(state, sha, bytes, requests);
  bytes = 0;
  requests = 0;
  for (auto _ : state) fetchOnce(state, ref, bytes, requests);
  report(state, bytes, requests);
  state.SetLabel(state.range(0) ? "a branch, asked about" : "a commit id");
  (void)w;
}
BENCHMARK(BM_SecondFetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same commit again as before the index: downloaded, and every file
// compared while unpacking, none written.
void BM_SecondFetchWithoutIndex(benchmark::State& state) {
  world& w = the();
  uint64_t bytes = 0;
  size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dropIndex(w.dest);
    state.ResumeTiming();
    fetchOnce(state, sha, bytes, requests);
  }
  report(state, bytes, requests);
}
BENCHMARK(BM_SecondFetchWithoutIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One file changed since the last build: found, downloaded again and only it rewritten.
void BM_RepairOneFile(benchmark::State& state) {
  world& w = the();
  uint64_t bytes = 0;
  size_t requests = 0;
  fetchOnce(state, sha, bytes, requests);
  bytes = 0;
  requests = 0;
  const std::string victim = w.dest + "/src/m39/p399/f19999.c";
  for (auto _ : state) {
    state.PauseTiming();
    writeFile(victim, "changed by the player\n");
    state.ResumeTiming();
    fetchOnce(state, sha, bytes, requests);
  }
  report(state, bytes, requests);
}
BENCHMARK(BM_RepairOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The check alone, every file's content read: what "Check the files" costs.
void BM_CheckTree(benchmark::State& state) {
  world& w = the();
  uint64_t bytes = 0;
  size_t requests = 0;
  fetchOnce(state, sha, bytes, requests);
  auto idx = loadIndex(w.dest);
  if (!idx) {
    state.SkipWithError("no index");
    return;
  }
  for (auto _ : state) {
    auto r = checkTree({}, w.dest, *idx);
    if (!r || !r->clean()) state.SkipWithError("the tree differs");
  }
  uint64_t size = 0;
  for (const indexedFile& f : idx->files) size += f.size;
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["files"] = static_cast<double>(idx->files.size());
}
BENCHMARK(BM_CheckTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
