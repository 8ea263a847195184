#!/bin/sh
# The sample port's setup: prints [n/m] progress for about twenty seconds,
# leaves a launcher script, and fails on request (a file FAIL in the game
# folder) the way a real port reports it.
game=$1
pause=${KESTRUNE_DEMO_STEP_SECONDS:-2}
steps=10

# A helper in a session of its own, as some build tools start: stopping the
# build must take it down too. Left alone it ends with the setup.
# helper.pid holds its number as /proc counts it: $$ counts in the namespace
# the launcher runs the setup in.
setup=$$
setsid sh -c 'read -r me _ < /proc/self/stat; echo $me > helper.pid; while kill -0 '"$setup"' 2>/dev/null; do sleep 1; done' \
  </dev/null >/dev/null 2>&1 &

printf '\033[1;36mSkyreach Tactics port, sample setup\033[0m\n'
printf 'Game folder: %s\n' "$game"
if [ ! -f "$game/data/skyreach.pak" ]; then
  echo "Setup stopped: the game's data/skyreach.pak is missing."
  exit 2
fi

step() {
  printf '\033[32m[%d/%d]\033[0m %s\n' "$1" "$steps" "$2"
  i=0
  while [ $i -lt 4 ]; do
    i=$((i + 1))
    printf '\r  working %d%%' $((i * 25))
    sleep "$(awk "BEGIN { print $pause / 4 }")"
  done
  printf '\r  done       \n'
}

step 1 "Checking the game files"
step 2 "Unpacking the game's archives"
step 3 "Converting textures"
if [ -f "$game/FAIL" ]; then
  echo "Setup stopped: the sample was asked to fail (remove FAIL from the game folder to build)."
  exit 3
fi
step 4 "Converting sounds"
step 5 "Configuring the build"
step 6 "Compiling the engine"
step 7 "Compiling the renderer"
step 8 "Compiling the game code"
step 9 "Linking"
step 10 "Writing the launcher"

cat > 'Skyreach Tactics.sh' <<'LAUNCH'
#!/bin/sh
# Starts the sample "game": a small message, as far as this desktop has a way to show one.
msg="Skyreach Tactics (sample build) would start here."
date >> "$(dirname "$0")/played.log"
zenity --info --title="Skyreach Tactics" --text="$msg" 2>/dev/null ||
  xmessage -center "$msg" 2>/dev/null ||
  notify-send "Skyreach Tactics" "$msg" 2>/dev/null ||
  echo "$msg"
LAUNCH
chmod +x 'Skyreach Tactics.sh'
echo "Build finished."
