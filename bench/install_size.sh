#!/bin/sh
# What each package list of scripts/install-deps costs on a fresh Debian:
# apt simulates the install on a system holding only the required packages
# (taken from this machine's dpkg status) and the download and installed
# sizes of what it would add are summed from the package index.
# usage: bench/install_size.sh [run|package|test ...]   (default: run test)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-size.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The required packages and everything they depend on, as installed here.
python3 - > "$tmp/status" <<'PY'
import sys
recs = open('/var/lib/dpkg/status').read().split('\n\n')
pk, prov = {}, {}
for r in recs:
    f, key = {}, None
    for line in r.split('\n'):
        if line[:1] in (' ', '\t') and key:
            continue
        if ':' in line:
            key, v = line.split(':', 1)
            f[key] = v.strip()
    if 'Package' not in f or 'install ok installed' not in f.get('Status', ''):
        continue
    pk[f['Package']] = (f, r)
    for p in f.get('Provides', '').split(','):
        p = p.strip().split(' ')[0]
        if p:
            prov.setdefault(p, []).append(f['Package'])
want = [n for n, (f, r) in pk.items() if f.get('Priority') == 'required' or f.get('Essential') == 'yes']
have = set()
while want:
    n = want.pop()
    if n in have:
        continue
    have.add(n)
    f = pk[n][0]
    for d in (f.get('Depends', '') + ',' + f.get('Pre-Depends', '')).split(','):
        for a in [a.strip().split(' ')[0].split(':')[0] for a in d.split('|') if a.strip()]:
            if a in pk or a in prov:
                want.append(a if a in pk else prov[a][0])
                break
sys.stdout.write('\n\n'.join(pk[n][1].strip() for n in sorted(have)) + '\n\n')
PY

[ $# -eq 0 ] && set -- run test
for what in "$@"; do
  # shellcheck disable=SC2046
  apt-get -s -o Dir::State::status="$tmp/status" -o Debug::NoLocking=1 install --no-install-recommends \
    $("$root/scripts/install-deps" -n "$what") > "$tmp/sim"
  # "Inst name [old] (version repo [arch])": the new version of each package.
  sed -n 's/^Inst \([^ ]*\) \(\[[^]]*\] \)\{0,1\}(\([^ ]*\) .*/\1=\3/p' "$tmp/sim" > "$tmp/inst"
  # shellcheck disable=SC2046
  apt-cache show $(cat "$tmp/inst") 2>/dev/null | awk -v what="$what" -v n="$(wc -l < "$tmp/inst")" '
    /^Package:/ { if (seen[$2]++) skip = 1; else skip = 0 }
    /^Installed-Size:/ && !skip { inst += $2 }
    /^Size:/ && !skip { dl += $2 }
    END { printf "%-8s %4d packages, %7.1f MiB download, %7.1f MiB installed\n", what, n, dl / 1048576, inst / 1024 }'
done
