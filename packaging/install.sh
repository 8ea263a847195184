#!/bin/sh
# Adds the kestrune installer in this folder to your own applications menu:
# a desktop entry and its icons under ~/.local/share (or $XDG_DATA_HOME),
# pointing here. Needs no root. Run it again after moving this folder.
#   ./install.sh              add it
#   ./install.sh --uninstall  take out what install.sh added; then delete
#                             this folder to remove the program itself
set -eu
here=$(cd "$(dirname "$0")" && pwd)
id=io.github.corvalent.kestrune_launcher
# A relative XDG_DATA_HOME is invalid and ignored, as the desktop does.
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
entry=$data/applications/$id.desktop
icons="scalable/apps/kestrune-launcher.svg 48x48/apps/kestrune-launcher.png
128x128/apps/kestrune-launcher.png 256x256/apps/kestrune-launcher.png"

refresh() {
  # Menus and icon caches notice the change sooner; both are optional.
  touch "$data/icons/hicolor" 2>/dev/null || true
  command -v update-desktop-database > /dev/null && update-desktop-database -q "$data/applications" 2>/dev/null
  return 0
}

case ${1:-} in
  "") ;;
  -u | --uninstall)
    rm -f "$entry"
    for i in $icons; do rm -f "$data/icons/hicolor/$i"; done
    refresh
    echo "Removed $entry and the icons. Delete $here to remove the program."
    exit 0
    ;;
  *)
    echo "usage: $0 [--uninstall]" >&2
    exit 2
    ;;
esac

for i in $icons; do
  mkdir -p "$(dirname "$data/icons/hicolor/$i")"
  cp "$here/share/icons/hicolor/$i" "$data/icons/hicolor/$i"
done
# Exec holds this folder's path as one quoted argument: \ " ` $ are escaped
# for the quoting, every \ once more for the value, and % is doubled.
exec=\"$(printf '%s/kestrune-launcher' "$here" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')\"
mkdir -p "$data/applications"
EXEC=$exec awk '/^Exec=/ { print "Exec=" ENVIRON["EXEC"]; next } { print }' \
  "$here/share/applications/$id.desktop" > "$entry.tmp"
mv "$entry.tmp" "$entry"
refresh
echo "Added $entry; the kestrune installer is in your applications menu."
