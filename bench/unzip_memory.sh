#!/bin/sh
# Peak resident memory of unpacking itself, on the archives of
# bench/unzip_bench.cpp: a small program that only calls unzip and links only
# what unpacking needs (the bench binary alone takes 6 MiB, the window's and
# the network's libraries loaded), into a fresh folder and again over the
# tree it made; Info-ZIP's unzip -q -o beside it. Object files given after
# the build folder are linked before its library, to measure another
# version of unzip.cpp and unzip_dir.cpp.
# Usage: bench/unzip_memory.sh [build folder] [object…]   (default build)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ $# -gt 0 ] && shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/unzip.cpp" <<'CPP'
#include <cstdio>
#include "unzip.h"
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto e = kestrune::unzip({}, argv[1], argv[2]);
  if (e) std::fprintf(stderr, "%s\n", e->message().c_str());
  return e ? 1 : 0;
}
CPP
c++ -std=c++20 -O2 -I"$src/src" -I"$src/src/os" -I"$src/src/base" "$tmp/unzip.cpp" "$@" "$build/libkestrune_core.a" \
  "$build/libkestrune_os.a" "$build/libkestrune_term.a" "$build/libkestrune_base.a" \
  -Wl,--as-needed -lfmt -ldeflate -lz -pthread -o "$tmp/unzip"
"$build/unzip_bench" --archives "$tmp/archives" >"$tmp/list"

# The peak in KiB of a command whose output is not wanted.
peak() {
  /usr/bin/time -f %M -o "$tmp/time" "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  tail -1 "$tmp/time"
}

echo "load before: $(uptime)"
printf '%-36s %12s %12s %12s\n' "peak resident KiB" "ours fresh" "ours again" "Info-ZIP"
while read -r zip; do
  rm -rf "$tmp/dest"
  fresh=$(peak "$tmp/unzip" "$zip" "$tmp/dest")
  again=$(peak "$tmp/unzip" "$zip" "$tmp/dest")
  rm -rf "$tmp/dest"
  info=$(peak unzip -q -o "$zip" -d "$tmp/dest")
  rm -rf "$tmp/dest"
  printf '%-36s %12s %12s %12s\n' "$(basename "$zip")" "$fresh" "$again" "$info"
done <"$tmp/list"
echo "load after:  $(uptime)"
