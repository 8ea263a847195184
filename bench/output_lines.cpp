// The setup's output the whole way: a real child (cat of a file) on the real
// pseudo terminal, the real cleaner and BuildRun's output lines with a real
// build log, as a build runs it. bench/output_lines.sh holds it against
// script | ansi2txt on the same file.
//   output_lines write FILE MIB   writes MIB MiB of console output to FILE
//   output_lines run FILE         builds with `cat FILE` as the setup
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "../tests/runprobe.h"
#include "build_run.h"
#include "file.h"
#include "lock.h"
#include "tasks.h"

using namespace kestrune;

namespace {

// What a long build prints on a terminal: coloured compiler steps (some with
// the colour before the bracket), warnings with UTF-8 quotes, percentages
// redrawn with CR, cursor moves and mode changes, and now and then a link
// command far longer than a kept line.
void writeStream(const std::string& path, uint64_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(11);
  std::string s;
  uint64_t written = 0;
  int step = 0;
  const std::string obj = "CMakeFiles/engine.dir/src/r\xc3\xa9nderer/";
  while (written < size) {
    s.clear();
    while (s.size() < (1u << 20)) {
      switch (rng() % 18) {
        case 0:
        case 1:
        case 2:
        case 3:
          s += fmt::format("[{}/2000] Building CXX object {}part_{}.cpp.o\n", ++step % 2000 + 1, obj, rng() % 100000);
          break;
        case 4:
        case 5:
          s += fmt::format("\x1b[32m[{}/2000]\x1b[0m \x1b[1mCompiling\x1b[0m src/audio/mix_{}.c\n", ++step % 2000 + 1,
                           rng() % 1000);
          break;
        case 6:
        case 7:
          s += fmt::format(
              "\x1b[1m/src/game/world_{}.cpp:{}:{}:\x1b[0m \x1b[1;35mwarning:\x1b[0m unused variable "
              "\xe2\x80\x98tmp\xe2\x80\x99 [\x1b[1;35m-Wunused-variable\x1b[0m]\n\t  int tmp = 0;\n\t      "
              "\x1b[1;32m^~~\x1b[0m\n",
              rng() % 500, rng() % 3000, rng() % 80);
          break;
        case 8:
        case 9:
          for (int p = 0; p <= 100; p += 5) s += fmt::format("\r  Unpacking assets \xe2\x86\x92 {}%", p);
          s += "\n";
          break;
        case 13: {
          // A download bar of box-drawing characters, redrawn in place.
          std::string bar;
          for (int p = 0; p <= 40; p += 4) {
            bar.clear();
            for (int k = 0; k < 40; k++) bar += k < p ? "\xe2\x94\x81" : "\xe2\x95\xba";
            s += fmt::format(
                "\r   \x1b[38;5;197m{}\x1b[0m {:.1f}/41.0 MB \x1b[31m3.1 MB/s\x1b[0m eta \x1b[36m0:00:0{}\x1b[0m", bar,
                p * 1.025, (40 - p) / 5);
          }
          s += "\n";
          break;
        }
        case 14:
          s += fmt::format(
              "\xd0\xa1\xd0\xb1\xd0\xbe\xd1\x80\xd0\xba\xd0\xb0 \xd0\xbc\xd0\xbe\xd0\xb4\xd1\x83\xd0\xbb\xd1\x8f "
              "\xc2\xab\xd0\xb3\xd1\x80\xd0\xb0\xd1\x84\xd0\xb8\xd0\xba\xd0\xb0\xc2\xbb \xe2\x80\xa6 {} "
              "\xe5\xae\x8c\xe4\xba\x86 \xe2\x9c\x94\n",
              rng() % 1000);
          break;
        case 10: s += fmt::format("\x1b[?25l\x1b[2K\x1b[1G  Linking\x1b[5C({} objects)\x1b[?25h\n", rng() % 900); break;
        case 11: s += fmt::format("\x1b]0;Setup \xe2\x80\x94 step {}\x07", step); break;
        case 12:
          if (rng() % 8 == 0) {
            size_t end = s.size() + 3000 + rng() % 12000;
            s += "/usr/bin/c++ -O2 -g -DNDEBUG";
            while (s.size() < end) s += fmt::format(" {}part_{}.cpp.o", obj, rng() % 100000);
            s += " -o engine\n";
            break;
          }
          [[fallthrough]];
        default: s += fmt::format("-- Looking for include file stdint.h - found ({} ms)\n", rng() % 100);
      }
    }
    if (written + s.size() > size) s.resize(size - written);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
    written += s.size();
  }
}

uint64_t fnv(uint64_t h, std::string_view s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211u;
  return h;
}

// The log's bytes after the command echo (which names the file) and up to
// its closing line (which holds the build's duration).
uint64_t logHash(const std::string& path, uint64_t& size) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(0, std::ios::end);
  size = static_cast<uint64_t>(f.tellg());
  uint64_t back = std::min<uint64_t>(size, 4096);
  std::string end(back, '\0');
  f.seekg(static_cast<std::streamoff>(size - back));
  f.read(end.data(), static_cast<std::streamsize>(back));
  size_t close = end.rfind("\n== exit code ");
  uint64_t upto = size - back + (close == std::string::npos ? back : close);
  f.seekg(0);
  std::string head;
  std::getline(f, head);  // the header
  std::getline(f, head);  // the blank line before the echo
  std::getline(f, head);  // the echo
  uint64_t h = 1469598103934665603u;
  std::string buf(1 << 20, '\0');
  for (auto at = static_cast<uint64_t>(f.tellg()); at < upto;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), upto - at));
    f.read(buf.data(), static_cast<std::streamsize>(n));
    h = fnv(h, std::string_view(buf.data(), n));
    at += n;
  }
  return h;
}

int run(const std::string& file) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kestrune-output-lines-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto j = std::make_shared<job>();
  j->root = dir.string();
  j->dir = dir.string();
  j->argv = {"cat", fs::absolute(file).string()};
  Tasks tasks;
  bool ended = false;
  BuildRun r(tasks, [&](int64_t) { ended = true; });
  auto t0 = std::chrono::steady_clock::now();
  r.start(j, fileLock(), (dir / "logs").string(), "bench", "header\n");
  while (!ended) {
    tasks.runPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{}, kids{};
  ::getrusage(RUSAGE_SELF, &ru);
  struct mallinfo2 heap = ::mallinfo2();
  tasks.stopAll();
  ::getrusage(RUSAGE_CHILDREN, &kids);
  auto cpu = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };

  // What a change must keep the same: the kept lines, the progress, the log.
  buildView& v = buildRunProbe::fields(r);
  uint64_t h = 1469598103934665603u;
  size_t held = 0;
  for (const std::string& l : v.lines) {
    h = fnv(fnv(h, l), "\n");
    held += l.capacity() + 1;
  }
  std::printf("line_buffers_kib %zu\n", held >> 10);
  uint64_t logSize = 0;
  uint64_t lh = logHash(v.logPath, logSize);
  // The launcher's own CPU, and with the setup's (cat and its supervisor).
  std::printf("seconds %.2f\npeak_kib %ld\ncpu_seconds %.2f\nall_cpu_seconds %.2f\n", secs, ru.ru_maxrss, cpu(ru),
              cpu(ru) + cpu(kids));
  // The kernel's share (the terminal's reads and wake-ups) is not ours to cut.
  std::printf("user_seconds %.2f\n", static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6);
  // The heap at the end: what it holds from the system, and what is in use.
  std::printf("heap_kib %zu in_use_kib %zu\n", (heap.arena + heap.hblkhd) >> 10, (heap.uordblks + heap.hblkhd) >> 10);
  std::printf("lines %zu ends %lld step %lld/%lld \"%s\" lines_hash %016llx\nlog_bytes %llu log_hash %016llx\n",
              v.lines.size(), static_cast<long long>(v.ends), static_cast<long long>(v.step),
              static_cast<long long>(v.steps), v.stepText.c_str(), static_cast<unsigned long long>(h),
              static_cast<unsigned long long>(logSize), static_cast<unsigned long long>(lh));
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) {
    writeStream(argv[2], std::stoull(argv[3]) << 20);
    return 0;
  }
  if (mode == "run" && argc == 3) return run(argv[2]);
  std::fprintf(stderr, "usage: output_lines write FILE MIB | output_lines run FILE\n");
  return 2;
}
