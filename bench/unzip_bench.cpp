// Unpacking a GitHub-style archive: our unzip next to Info-ZIP's `unzip -q -o`
// on the same archive, into a fresh folder and over an existing tree; and the
// peak memory of each, measured in a child process, for archives of 15 and
// 150 MiB and of 200,000 small files (bench/unzip_memory.sh measures ours
// without this program's own libraries).
#include "unzip.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "makezip.h"
#include "paths.h"
#include "sourcetext.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrune::testing::fileItem;
using kestrune::testing::zipItem;

std::string workDir;
std::string selfPath;

using kestrune::bench::sourceText;

// files entries in folders of about 50, sizes mostly small with a few large
// ones, adding up to about total bytes; with longNames, paths of about 130
// bytes instead of 35.
std::vector<zipItem> githubArchive(size_t files, size_t total, bool longNames) {
  std::mt19937 rng(42);
  std::vector<zipItem> items;
  items.push_back(kestrune::testing::dirItem("port-main/"));
  std::vector<size_t> sizes(files);
  size_t sum = 0;
  for (size_t i = 0; i < files; i++) {
    uint32_t r = rng() % 100;
    sizes[i] = r < 70 ? 200 + rng() % 4000 : r < 95 ? 4000 + rng() % 40000 : 40000 + rng() % 400000;
    sum += sizes[i];
  }
  for (size_t i = 0; i < files; i++) {
    size_t size =
        static_cast<size_t>(static_cast<double>(sizes[i]) * static_cast<double>(total) / static_cast<double>(sum));
    std::string m = std::to_string(i / 500), p = std::to_string(i / 50), f = std::to_string(i);
    std::string dir = longNames ? "port-main/source/engine/subsystems/module_" + m +
                                      "_with_a_descriptive_name/package_" + p + "_of_related_sources/"
                                : "port-main/src/m" + m + "/p" + p + "/";
    if (i % 50 == 0) items.push_back(kestrune::testing::dirItem(dir));
    std::string name = longNames ? "source_file_with_a_rather_long_descriptive_name_" + f : "f" + f;
    items.push_back(
        fileItem(dir + name + (i % 40 == 0 ? ".sh" : ".c"), sourceText(rng, size), i % 40 == 0 ? 0755 : 0644));
  }
  return items;
}

// The archives: size in MiB and number of files. The third one has the
// first one's files at the second one's size, to tell the two apart; the
// one-file archive gives the program's own footprint; the last two hold
// many small files, for the memory each entry takes, the last with long names.
struct archive {
  int mib;
  size_t files;
  bool longNames = false;
};
const archive archives[] = {{15, 2000}, {150, 20000}, {150, 2000}, {0, 1}, {40, 200000}, {40, 200000, true}};

std::string archivePath(const archive& a) {
  return workDir + "/port-" + std::to_string(a.mib) + "-" + std::to_string(a.files) + (a.longNames ? "-long" : "") +
         ".zip";
}

void makeArchives(const std::string& dir) {
  workDir = dir;
  fs::create_directories(workDir);
  for (const archive& a : archives)
    kestrune::testing::writeZip(archivePath(a),
                                githubArchive(a.files, std::max<size_t>(size_t(a.mib) << 20, 1000), a.longNames));
}

// Runs argv to its end; the child's peak resident size in KiB, or -1.
// A child's peak counts the memory of the process it was started from, so
// for a clean figure start it from a fresh small process (measure below).
// fork, unlike posix_spawn, leaves out the parent's file-backed pages.
long run(const std::vector<std::string>& args, bool forked = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (forked) {
    pid = ::fork();
    if (pid == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) return -1;
  } else if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

// The peak of args run from a fresh copy of this program, which prints it.
long measure(std::vector<std::string> args) {
  args.insert(args.begin(), {selfPath, "--measure"});
  std::string cmd;
  for (const auto& a : args) cmd += "'" + a + "' ";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  return ::pclose(p) == 0 ? kib : -1;
}

void infoZip(const std::string& zip, const std::string& dest, benchmark::State& state) {
  if (run({"unzip", "-q", "-o", zip, "-d", dest}) < 0) state.SkipWithError("unzip failed");
}

void ours(const std::string& zip, const std::string& dest, benchmark::State& state) {
  if (auto e = kestrune::unzip({}, zip, dest)) state.SkipWithError(e->message().c_str());
}

template <void (*Unpack)(const std::string&, const std::string&, benchmark::State&)>
void BM_Unpack(benchmark::State& state) {
  bool fresh = state.range(0) == 0;
  std::string zip = archivePath(archives[1]);
  std::string dest = workDir + "/dest";
  fs::remove_all(dest);
  if (!fresh) Unpack(zip, dest, state);
  for (auto _ : state) {
    // Earlier writes reach the disk outside the timing, for both tools alike.
    state.PauseTiming();
    if (fresh) fs::remove_all(dest);
    ::sync();
    state.ResumeTiming();
    Unpack(zip, dest, state);
  }
  fs::remove_all(dest);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(150u << 20));
  state.SetLabel(fresh ? "fresh folder" : "over an existing tree");
}

void BM_Unpack_ours(benchmark::State& s) { BM_Unpack<ours>(s); }
void BM_Unpack_infozip(benchmark::State& s) { BM_Unpack<infoZip>(s); }
BENCHMARK(BM_Unpack_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Unpack_infozip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Both tools on the 150 MiB archive in turns within one run, so that a change
// in the machine's load weighs on both alike: the medians and their ratio.
void BM_Compare(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  bool fresh = state.range(0) == 0;
  std::string zip = archivePath(archives[1]);
  std::string dest = workDir + "/dest";
  std::vector<double> o, z;
  for (auto _ : state) {
    for (int round = 0; round < 5; round++) {
      for (int tool = 0; tool < 2; tool++) {
        fs::remove_all(dest);
        if (!fresh) (tool == 0 ? ours : infoZip)(zip, dest, state);
        ::sync();
        auto t0 = clock::now();
        (tool == 0 ? ours : infoZip)(zip, dest, state);
        double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        (tool == 0 ? o : z).push_back(ms);
      }
    }
  }
  fs::remove_all(dest);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ours_ms"] = median(o);
  state.counters["infozip_ms"] = median(z);
  state.counters["ratio"] = median(o) / median(z);
  state.SetLabel(fresh ? "fresh folder" : "over an existing tree");
}
BENCHMARK(BM_Compare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Peak memory of a whole process unpacking archives[range(0)].
void BM_PeakMemory(benchmark::State& state) {
  const archive& a = archives[state.range(0)];
  std::string zip = archivePath(a);
  std::string dest = workDir + "/dest-mem";
  long oursKiB = 0, infoKiB = 0;
  for (auto _ : state) {
    fs::remove_all(dest);
    oursKiB = measure({selfPath, "--unzip-child", zip, dest});
    fs::remove_all(dest);
    infoKiB = measure({"unzip", "-q", "-o", zip, "-d", dest});
  }
  fs::remove_all(dest);
  if (oursKiB < 0 || infoKiB < 0) state.SkipWithError("a child failed");
  state.SetLabel(std::to_string(a.mib) + " MiB, " + std::to_string(a.files) + " files" +
                 (a.longNames ? ", long names" : ""));
  state.counters["ours_maxrss_KiB"] = static_cast<double>(oursKiB);
  state.counters["infozip_maxrss_KiB"] = static_cast<double>(infoKiB);
}
BENCHMARK(BM_PeakMemory)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unzip-child") {
    auto e = kestrune::unzip({}, argv[2], argv[3]);
    if (e) std::fprintf(stderr, "%s\n", e->message().c_str());
    return e ? 1 : 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--measure") {
    long kib = run(std::vector<std::string>(argv + 2, argv + argc), true);
    std::printf("%ld\n", kib);
    return kib < 0 ? 1 : 0;
  }
  // Only the archives, for bench/unzip_memory.sh.
  if (argc == 3 && std::string(argv[1]) == "--archives") {
    makeArchives(argv[2]);
    for (const archive& a : archives) std::printf("%s\n", archivePath(a).c_str());
    return 0;
  }
  selfPath = fs::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  makeArchives(kestrune::join(kestrune::tempDir(), "kestrune-unzip-bench-" + std::to_string(::getpid())));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(workDir);
  return 0;
}
