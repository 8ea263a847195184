#!/bin/sh
# A cold `make run`: from an empty build folder, ccache off, on a private X
# server, the seconds until the launcher's window is on the screen; the
# configure-and-compile part is the bulk of it. The load average is printed
# beside it, as the machine may be shared.
# usage: bench/cold_run.sh [SOURCE_DIR]   (default: this checkout)
set -eu
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build=build-cold
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-cold.XXXXXX")
xvfb="" make=""
cleanup() {
  [ -n "$make" ] && kill -- "-$make" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp" "${src:?}/$build"
}
trap cleanup EXIT INT TERM

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$tmp"

rm -rf "${src:?}/$build"
export CCACHE_DISABLE=1 HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config"
start=$(date +%s.%N)
# A process group of its own, so the launcher it starts goes with it.
setsid make -C "$src" run BUILD=$build JOBS=2 > "$tmp/make.log" 2>&1 &
make=$!
until xdotool search --onlyvisible --name kestrune > /dev/null 2>&1; do
  kill -0 "$make" 2>/dev/null || { cat "$tmp/make.log" >&2; exit 1; }
  sleep 0.2
done
end=$(date +%s.%N)
steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$tmp/make.log" || true)
echo "cold make run to the first window: $(awk "BEGIN { printf \"%.1f\", $end - $start }") s, $steps build steps ($(uptime | sed 's/.*load/load/'))"
