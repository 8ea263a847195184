// Streaming throughput of the cleaner on console-like output, beside ansi2txt
// (Debian's colorized-logs) on the same bytes.
#include "term/cleaner.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

// The parent's environment, handed to posix_spawnp so that ansi2txt finds the same PATH and locale
// as the benchmark.
extern char** environ;

namespace {

// Generation stops only after the first piece that reaches 64 << 20 = 67,108,864 bytes, so the
// stream ends slightly past this size; the reserve's 512 extra bytes leave room for that last
// piece.
constexpr size_t streamSize = 64u << 20;
// At 4096 bytes a slice, 64 MiB takes 16,384 calls to Clean, and escape sequences often straddle
// slice boundaries.
constexpr size_t chunkSize = 4096;

// What a setup on a pseudo console draws: coloured progress lines, rows
// redrawn from column 1, blanks as cursor moves, CR progress, UTF-8, titles.
const std::string& consoleStream() {
  // Built once, on the first call, outside every timed loop, so all three benchmarks see identical
  // bytes.
  static const std::string s = [] {
    std::mt19937 rng(1);
    std::string out;
    out.reserve(streamSize + 512);
    int step = 0, row = 1;
    while (out.size() < streamSize) {
      // Cases 0 to 4 each come up one time in eight; the default branch takes 5, 6 and 7, so three
      // eighths of the pieces are plain lines.
      switch (rng() % 8) {
        case 0:
          out += "\x1b[32m[" + std::to_string(step % 11 + 1) + "/11]\x1b[0m Compiling src/r\xc3\xa9nderer_" +
                 std::to_string(step) + ".cpp\r\n";
          ++step;
          break;
        case 1:
          out += "\x1b[" + std::to_string(row % 50 + 1) + ";1H  Disassembling function \xe2\x86\x92 0x" +
                 std::to_string(rng() % 100000) + "\x1b[K";
          ++row;
          break;
        case 2:
          // Five redraws at 0, 25, 50, 75 and 100 percent, each ending in a bare CR; the CRLF on
          // the next line ends the row.
          for (int p = 0; p <= 100; p += 25) out += "  " + std::to_string(p) + "%\x1b[5C\r";
          out += "\r\n";
          break;
        case 3:
          out += "\x1b[?25l\x1b[1;33mwarning:\x1b[0m unused variable \xe2\x80\x98x\xe2\x80\x99\x1b[?25h\r\n";
          break;
        // A title sequence ended by BEL, with no line of its own.
        case 4: out += "\x1b]0;Setup \xe2\x80\x94 step " + std::to_string(step) + "\x07"; break;
        default: out += "  Already in game\\ (skipping).\x1b[12C\x1b[38;2;120;120;120mdone\x1b[m\r\n"; break;
      }
    }
    return out;
  }();
  return s;
}

void BM_Cleaner(benchmark::State& state) {
  const std::string& s = consoleStream();
  for (auto _ : state) {
    // A new Cleaner each iteration, so no held-back bytes carry over from the previous pass.
    term::Cleaner c;
    size_t n = 0;
    // substr clamps the last slice to the bytes left, which is at most 4096; n adds up the output
    // sizes only.
    for (size_t at = 0; at < s.size(); at += chunkSize) n += c.Clean(std::string_view(s).substr(at, chunkSize)).size();
    // Flush releases whatever Clean still held at the end of the stream.
    n += c.Flush().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Cleaner)->Unit(benchmark::kMillisecond)->UseRealTime();

// The regular expressions pass by pass, for comparison.
void BM_CleanByPatterns(benchmark::State& state) {
  const std::string& s = consoleStream();
  for (auto _ : state) {
    size_t n = 0;
    // Each slice goes through the patterns on its own, with no state between calls and no flush.
    for (size_t at = 0; at < s.size(); at += chunkSize)
      n += term::cleanByPatterns(std::string_view(s).substr(at, chunkSize)).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_CleanByPatterns)->Unit(benchmark::kMillisecond)->UseRealTime();

// ansi2txt reading the same bytes from a file, writing to /dev/null.
void BM_Ansi2txt(benchmark::State& state) {
  const std::string& s = consoleStream();
  // mkstemp rewrites the XXXXXX in place, so the path must be a writable array.
  char path[] = "/tmp/kestrune-cleaner-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
    state.SkipWithError("cannot write the stream to a temporary file");
    return;
  }
  close(fd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The file is opened anew on each spawn, so every run reads the stream from its first byte.
  posix_spawn_file_actions_addopen(&fa, 0, path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ansi2txt"), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    // A failed spawn, a failed wait, an abnormal end or a nonzero exit code marks the run as
    // skipped and stops the loop.
    if (posix_spawnp(&pid, "ansi2txt", &fa, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ansi2txt did not run (colorized-logs installed?)");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Ansi2txt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
