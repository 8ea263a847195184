#!/bin/sh
# Peak memory of the launcher in a real window under Xvfb while a stand-in for
# GitHub on 127.0.0.1 answers every request with an endless release list.
# Usage: bench/endless_memory.sh release|picker [launcher] [seconds]
#   release: the start-up release check (the launcher must be built with a
#            KESTRUNE_VERSION that begins with "v")
#   picker:  the all-games picker, one title clicked
# The launcher runs under a 3 GiB address-space cap, so a launcher that keeps
# whatever it is sent fails instead of taking the machine's memory.
set -eu
mode=$1
bin=${2:-build/kestrune-launcher}
secs=${3:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
spid=""
xpid=""
lpid=""
cleanup() {
  [ -n "$lpid" ] && kill "$lpid" 2>/dev/null && wait "$lpid" 2>/dev/null
  [ -n "$spid" ] && kill "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

cat >"$tmp/endless.cpp" <<'EOF'
#include <cstdio>
#include "hostile.h"
int main() {
  std::string one = std::string(2000, ' ') + R"({"tag_name":"v9","html_url":"https://example.invalid/r","draft":true},)";
  std::string piece;
  while (piece.size() < (1 << 20)) piece += one;
  HostileServer s("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[",
                  HostileServer::then::endless, std::chrono::milliseconds(0), piece);
  std::printf("%s\n", s.url().c_str());
  std::fflush(stdout);
  for (int seen = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (s.accepted() != seen) std::fprintf(stderr, "requests: %d\n", seen = s.accepted());
  }
}
EOF
c++ -std=c++20 -O2 -I"$src/tests" "$tmp/endless.cpp" -lpthread -o "$tmp/endless"
"$tmp/endless" >"$tmp/url" 2>"$tmp/server.log" &
spid=$!
for _ in $(seq 100); do [ -s "$tmp/url" ] && break; sleep 0.1; done
url=$(cat "$tmp/url")

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"

args=""
[ "$mode" = picker ] && args="-all"
game="$tmp/.local/share/Steam/steamapps/common/Skyreach Tactics/data"
mkdir -p "$game"
echo sample >"$game/skyreach.pak"
HOME=$tmp XDG_CONFIG_HOME=$tmp/.config XDG_DATA_HOME=$tmp/.local/share KESTRUNE_SCALE=1 TMPDIR=$tmp \
  KESTRUNE_GITHUB_WEB=$url KESTRUNE_GITHUB_API=$url KESTRUNE_GITHUB_RAW=$url \
  prlimit --as=3221225472 "$bin" $args >"$tmp/out.log" 2>&1 &
lpid=$!
id=$(timeout 60 xdotool search --sync --onlyvisible --name kestrune | head -1)
if [ "$mode" = picker ]; then
  sleep 2
  xdotool mousemove --window "$id" 50 170 click 1  # the first title
fi
sleep "$secs"
peak=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$lpid/status" 2>/dev/null || echo "gone")
echo "$mode against an endless answer: peak resident $peak over ${secs}s, $(tail -1 "$tmp/server.log")"
