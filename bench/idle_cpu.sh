#!/bin/sh
# CPU the launcher uses while it sits idle in a real window under Xvfb, as a
# share of one core. Usage: bench/idle_cpu.sh [launcher] [seconds]
set -eu
bin=${1:-build/kestrune-launcher}
secs=${2:-20}
tmp=$(mktemp -d)
xpid=""
lpid=""
cleanup() {
  [ -n "$lpid" ] && kill "$lpid" 2>/dev/null && wait "$lpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(cat "$tmp/display")"

DISPLAY=$display HOME=$tmp XDG_CONFIG_HOME=$tmp/config "$bin" 2>"$tmp/err.log" &
lpid=$!
sleep 3  # past start-up and the first frames

# utime + stime of the whole process, in clock ticks (fields after the name).
ticks() { sed 's/^.*) //' "/proc/$lpid/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$secs"
t1=$(ticks)
rss=$(awk '/VmRSS/ {print $2 " " $3}' "/proc/$lpid/status")
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$secs" -v rss="$rss" \
  'BEGIN { printf "idle launcher: %.2f %% of one core over %d s (%d ticks), resident %s\n", (b - a) / hz / s * 100, s, b - a, rss }'
