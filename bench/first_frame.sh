#!/bin/sh
# Time to the first frame: from just before exec to the return of the first
# present, the launcher on its start screen (a fresh home each start) against
# the floor (bench/idle_floor.cpp, a window of the same size that presents one
# frame the same way), both with KESTRUNE_FIRST_FRAME_EXIT=1 on one private
# Xvfb. Starts alternate; the medians, their ratio and the load are printed,
# and how many shared libraries each maps at start.
# usage: bench/first_frame.sh [build folder] [starts of each]
set -eu
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-frame.XXXXXX")
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$tmp"

python3 - "$build" "$runs" "$tmp" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

build, runs, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3]

# Milliseconds from just before the child is started to the clock it writes
# once its first present returned (both CLOCK_MONOTONIC).
def start(argv):
    home = tempfile.mkdtemp(dir=tmp)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", KESTRUNE_FIRST_FRAME_EXIT="1")
    t0 = time.monotonic_ns()
    p = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    for line in p.stderr.splitlines():
        if line.startswith("first frame "):
            return (int(line.split()[2]) - t0) / 1e6
    sys.exit(f"{argv[0]} wrote no first frame (exit {p.returncode}):\n{p.stderr}")

ours, floor = [], []
start([build + "/kestrune-launcher"])  # warms the page cache for both
start([build + "/idle_floor"])
for _ in range(runs):
    ours.append(start([build + "/kestrune-launcher"]))
    floor.append(start([build + "/idle_floor"]))
o, f = statistics.median(ours), statistics.median(floor)
load = " ".join(open("/proc/loadavg").read().split()[:3])
print(f"first frame, median of {runs} starts each: launcher {o:.1f} ms, floor {f:.1f} ms, ratio {o / f:.2f} (load {load})")
libs = [len(subprocess.run(["ldd", build + "/" + b], capture_output=True, text=True).stdout.splitlines())
        for b in ("kestrune-launcher", "idle_floor")]
print(f"libraries mapped at start (ldd): launcher {libs[0]}, floor {libs[1]}")
PY
