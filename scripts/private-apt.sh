# shellcheck shell=bash
# Sourced by the bash scripts that fetch Debian source packages with
# apt-get source (scripts/windows-deps, scripts/peer-archives): a private apt
# configuration under a folder of the caller's, whose deb-src entries mirror
# the system's own Debian "deb" entries (scripts/private-apt.awk). The
# system's sources, lists and caches stay untouched.
#
#   private_apt DIR [FORCE]   sets up DIR and the array apt_opts for apt-get
#                             and apt-cache; refreshes the lists when they
#                             are a day old, when the system's entries
#                             changed, or when FORCE is 1. Returns non-zero
#                             with a message on standard error when no
#                             source list can be had.

private_apt() {
  local dir=$1 update=${2:-0} here srclists
  here=$(dirname "${BASH_SOURCE[0]}")
  mkdir -p "$dir/lists/partial" "$dir/archives/partial"
  apt_opts=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/none"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir" -o "APT::Sandbox::User=root"
    -o "Acquire::Retries=3")
  srclists=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$srclists" ]; then
    echo "private-apt: no apt sources in /etc/apt" >&2
    return 1
  fi
  # shellcheck disable=SC2086
  awk -f "$here/private-apt.awk" $srclists >"$dir/sources.list.new"
  if [ ! -s "$dir/sources.list.new" ]; then
    rm -f "$dir/sources.list.new"
    echo "private-apt: no Debian entries in /etc/apt to mirror as deb-src" >&2
    return 1
  fi
  cmp -s "$dir/sources.list.new" "$dir/sources.list" || { update=1; mv "$dir/sources.list.new" "$dir/sources.list"; }
  rm -f "$dir/sources.list.new"
  if [ "$update" -eq 0 ] && [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
    update=1
  fi
  [ "$update" -eq 1 ] || return 0
  echo "private-apt: updating the source lists in $dir" >&2
  if ! apt-get "${apt_opts[@]}" -q update >"$dir/update.log" 2>&1; then
    # Yesterday's lists still name sources that can be fetched; no lists at all do not.
    if ! ls "$dir/lists/"*Sources* >/dev/null 2>&1; then
      cat "$dir/update.log" >&2
      echo "private-apt: apt-get update failed" >&2
      return 1
    fi
    echo "private-apt: apt-get update failed; going on with the lists from before (see $dir/update.log)" >&2
  fi
  return 0
}
