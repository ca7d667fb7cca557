#!/bin/sh
# Puts the kvrt-update of this release folder into your desktop's menu, wherever the folder
# was unpacked: writes kvrt-update.desktop into your own applications folder
# ($XDG_DATA_HOME/applications, ~/.local/share/applications) with the programs and the icon
# of this folder. Run it again after moving the folder; --remove takes the entry out again.
set -eu
folder=$(cd "$(dirname "$0")" && pwd -P)
case ${XDG_DATA_HOME:-} in
  /*) data=$XDG_DATA_HOME ;;
  *) data=$HOME/.local/share ;;
esac
entry=$data/applications/kvrt-update.desktop

case ${1:-} in
  --remove)
    rm -f "$entry"
    echo "Removed $entry"
    exit 0
    ;;
  "") ;;
  *)
    echo "Usage: $0 [--remove]" >&2
    exit 2
    ;;
esac

# Desktops start no program from a path with a line break, and GLib's none from one with a %.
case $folder in
  *"
"* | *%*)
    echo "install-menu-entry: desktop menus cannot start a program in $folder;" \
      "move the folder to a path without a line break or a %" >&2
    exit 1
    ;;
esac

# A desktop entry's value: a backslash is written twice. In Exec=, the program is quoted, and
# within the quotes " ` $ \ take a backslash.
value() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
program=$folder/kvrt-update
mkdir -p "$data/applications"
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g')
EXEC="\"$(value "$quoted")\"" TRY_EXEC=$(value "$program") \
  ICON=$(value "$folder/share/icons/hicolor/256x256/apps/kvrt-update.png") \
  awk '/^Exec=/ { print "Exec=" ENVIRON["EXEC"]; print "TryExec=" ENVIRON["TRY_EXEC"]; next }
       /^Icon=/ { print "Icon=" ENVIRON["ICON"]; next }
       { print }' "$folder/share/applications/kvrt-update.desktop" > "$entry.new"
mv "$entry.new" "$entry"
echo "Menu entry \"Pellicon ATZB Mobile Module Firmware Update\" written to $entry"
echo "It starts $program"
