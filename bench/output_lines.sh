#!/bin/sh
# The setup's output the whole way, ours beside script | ansi2txt on the same
# file of console output: seconds, peak memory of each side and the ratio.
# Ours is a build whose setup is `cat FILE`: the real pseudo terminal, cleaner,
# output lines and build log (bench/output_lines.cpp).
# Usage: bench/output_lines.sh [build folder] [MiB]   (default build, 1024)
set -eu
build=${1:-build}
mib=${2:-1024}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/output
"$build/output_lines" write "$file" "$mib"

echo "load before: $(uptime)"
"$build/output_lines" run "$file" >"$tmp/ours"
# The peer's peak is that of its largest process (script or ansi2txt).
/usr/bin/time -f "%e %M %U %S" -o "$tmp/peer" \
  sh -c 'script -q -c "cat \"$1\"" /dev/null </dev/null | ansi2txt >/dev/null' sh "$file"
echo "load after:  $(uptime)"

set -- $(cat "$tmp/peer")
ours=$(awk '$1 == "seconds" {print $2}' "$tmp/ours")
oursMem=$(awk '$1 == "peak_kib" {print $2}' "$tmp/ours")
oursCpu=$(awk '$1 == "cpu_seconds" {print $2}' "$tmp/ours")
oursAll=$(awk '$1 == "all_cpu_seconds" {print $2}' "$tmp/ours")
echo "size: $mib MiB"
oursUser=$(awk '$1 == "user_seconds" {print $2}' "$tmp/ours")
echo "ours: ${ours} s, peak ${oursMem} KiB, cpu ${oursAll} s (the launcher's own ${oursCpu} s, ${oursUser} s of it in user space)"
echo "peer: $1 s, peak $2 KiB (script | ansi2txt), cpu $(awk -v u="$3" -v s="$4" 'BEGIN {print u + s}') s"
awk -v o="$ours" -v p="$1" -v oc="$oursAll" -v pc="$(awk -v u="$3" -v s="$4" 'BEGIN {print u + s}')" \
  'BEGIN {printf "ratio: %.2f (cpu %.2f)\n", o / p, oc / pc}'
grep -E '^(lines|log_bytes|heap_kib|line_buffers)' "$tmp/ours"
