#!/bin/sh
# CPU an idle window costs, the program's own plus the X server's, as a share
# of one core, each in its own Xvfb: the launcher on its start screen, in the
# all-games picker, and the floor (bench/idle_floor.cpp, a window that only
# polls its events 30 times a second).
# Usage: bench/idle_cpu.sh [build folder] [seconds]
set -eu
build=${1:-build}
secs=${2:-60}
hz=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks (fields after the name).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# Prints "<program ticks> <X server ticks>" over secs of idling.
measure() {
  tmp=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xpid=$!
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
  DISPLAY=":$(cat "$tmp/display")" HOME=$tmp XDG_CONFIG_HOME=$tmp/config "$@" 2>"$tmp/err.log" &
  pid=$!
  sleep 3 # past start-up and the first frames
  p0=$(ticks $pid) x0=$(ticks $xpid)
  sleep "$secs"
  p1=$(ticks $pid) x1=$(ticks $xpid)
  kill $pid $xpid 2>/dev/null || true
  wait $pid $xpid 2>/dev/null || true
  rm -rf "$tmp"
  echo "$((p1 - p0)) $((x1 - x0))"
}

floor=$(measure "$build/idle_floor")
start=$(measure "$build/kestrune-launcher")
picker=$(measure "$build/kestrune-launcher" -all)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for row in "start screen:$start" "picker:$picker"; do
  name=${row%%:*}
  set -- ${row#*:} $floor
  awk -v n="$name" -v p="$1" -v x="$2" -v fp="$3" -v fx="$4" -v hz="$hz" -v s="$secs" 'BEGIN {
    ours = (p + x) / hz / s * 100; peer = (fp + fx) / hz / s * 100
    printf "idle %s: launcher %.2f %% + X %.2f %% = %.2f %% of a core; floor %.2f %% + X %.2f %% = %.2f %%; ratio %.2f\n",
      n, p / hz / s * 100, x / hz / s * 100, ours, fp / hz / s * 100, fx / hz / s * 100, peer, peer > 0 ? ours / peer : 0
  }'
done
