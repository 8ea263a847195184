# Sourced by the benchmarks that need a private X server.
# start_xvfb DIR: starts Xvfb with its files in DIR, sets xvfb to its pid and
# exports DISPLAY; fails with the server's log when it does not come up.
start_xvfb() {
  exec 3> "$1/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp > "$1/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  i=0
  while [ ! -s "$1/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  [ -s "$1/display" ] || { cat "$1/xvfb.log" >&2; return 1; }
  DISPLAY=":$(cat "$1/display")"
  export DISPLAY
}
