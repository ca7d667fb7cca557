#!/usr/bin/env bash
# Makes both packages (scripts/package.sh, reusing build/ or $BUILD_DIR) and checks them the
# way a desktop and an operator meet them: the desktop entry and the AppStream metadata with
# their validators, the Debian package with lintian (no errors), the manual pages as man
# renders them, the bash completion, and the programs as installed: the Debian package
# unpacked into a temporary root runs a simulated update from there, with firmware from
# another folder (--firmware-dir), with a release in the per-user and in a system data folder
# against its own kvrt-sim (--port), and says where it looked when it finds none; the release
# folder runs one with the firmware beside the program, and its menu entry starts its own
# program. Prints the time each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BUILD_DIR:-build}"

step_started=0
step() {
  step_end
  echo "== $*"
  step_started=$(date +%s%N)
}
step_end() {
  if ((step_started)); then
    echo "   ($(((($(date +%s%N) - step_started) / 1000000))) ms)"
  fi
  step_started=0
}
fail() {
  echo "check-package: $*" >&2
  exit 1
}

step "packages"
bash scripts/package.sh >/dev/null
deb=$(ls "$dir"/packages/kvrt-update_*.deb)
tgz=$(ls "$dir"/packages/kvrt-update-*.tar.gz)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The programs' settings, temporary files and data folders stay in here: no release of this
# machine's is found.
export XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data"
export XDG_DATA_DIRS="$work/share"
mkdir -p "$TMPDIR"
root="$work/root"
dpkg-deb -x "$deb" "$root"
tar -xzf "$tgz" -C "$work"
folder=$(ls -d "$work"/kvrt-update-*/)

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/kvrt-update.desktop"

step "appstreamcli validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml

step "icons"
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/kvrt-update.png"
  file -b "$icon" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "$icon: $(file -b "$icon")"
done

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" 2> >(grep -v "root privileges" >&2)

step "manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  program=$(basename "$page" .1.gz)
  # As lintian has man check a page: every warning of groff on standard error.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$page: no $section section"
  done
  # A second usage line of --help belongs to SYNOPSIS, not to the top of DESCRIPTION.
  first=$(awk 'seen && NF { print; exit } /^DESCRIPTION$/ { seen = 1 }' <<<"$text")
  if grep -q "^ *$program " <<<"$first"; then
    fail "$page: DESCRIPTION begins with a usage line: $first"
  fi
done

step "README pictures"
doc="$root/usr/share/doc/kvrt-update"
for picture in $(grep -o '](docs/[^)]*)' "$doc/README.md" | sed 's/^](//; s/)$//'); do
  [ -f "$doc/$picture" ] || fail "the installed README shows $picture, which is not installed"
done

step "bash completion"
mkdir "$work/completion"
bash scripts/check-completion.sh "$root" "$work/completion"

# A release: a description and a small firmware image in the folder given.
release() {
  mkdir -p "$1"
  printf 'Release 7.3\r\nrelease.bin\r\n' > "$1/Pellicon_ATZB_Mobile_Module.txt"
  head -c 600 /dev/urandom > "$1/release.bin"
}
# Runs an installed kvrt-update; its output goes to $work/out.
run() {
  local status=0
  timeout 120 "$@" > "$work/out" 2>&1 || status=$?
  echo "$status"
}
expect() {
  local status=$1 want=$2 text=$3
  if [ "$status" != "$want" ] || ! grep -qF -- "$text" "$work/out"; then
    cat "$work/out" >&2
    fail "exit status $status (expected $want), looking for: $text"
  fi
}
updated="The Pellicon ATZB Mobile Module firmware has been successfully updated."

step "Debian package: simulated update"
expect "$(run "$root/usr/bin/kvrt-update" --simulate --headless)" 0 "$updated"

step "Debian package: --firmware-dir"
release "$work/firmware"
expect "$(run "$root/usr/bin/kvrt-update" --simulate --headless --firmware-dir "$work/firmware")" \
  0 "Firmware version  =  Release 7.3"
grep -qF "$updated" "$work/out" || fail "--firmware-dir: no update"

step "Debian package: no firmware"
expect "$(run "$root/usr/bin/kvrt-update" --headless)" 2 \
  "Firmware is looked for in $root/usr/bin/, then $XDG_DATA_HOME/kvrt-update/, then $XDG_DATA_DIRS/kvrt-update/: put Pellicon_ATZB_Mobile_Module.txt and its firmware file into $XDG_DATA_HOME/kvrt-update/ or another of them"

step "Debian package: a release in XDG_DATA_HOME, then in XDG_DATA_DIRS, with kvrt-sim"
# One simulated Base, two modules, each in update mode once the program has set the Base up.
link="$work/ttyBase"
"$root/usr/bin/kvrt-sim" --modules=2 --link="$link" --exit-on-complete --linger=0 \
  > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
release "$work/home/kvrt-update"
expect "$(XDG_DATA_HOME="$work/home" run "$root/usr/bin/kvrt-update" --headless --port "$link")" \
  0 "Firmware version  =  Release 7.3"
grep -qF "$updated" "$work/out" || fail "XDG_DATA_HOME: no update"
mkdir -p "$work/system/kvrt-update"
printf 'Release 8.1\r\nrelease.bin\r\n' > "$work/system/kvrt-update/Pellicon_ATZB_Mobile_Module.txt"
cp "$work/home/kvrt-update/release.bin" "$work/system/kvrt-update/"
expect "$(XDG_DATA_DIRS="$work/nothing:$work/system" run "$root/usr/bin/kvrt-update" \
  --headless --port "$link")" 0 "Firmware version  =  Release 8.1"
grep -qF "$updated" "$work/out" || fail "XDG_DATA_DIRS: no update"
sim_status=0
timeout 30 tail --pid="$sim" -f /dev/null || sim_status=$?
wait "$sim" || sim_status=$?
[ "$sim_status" = 0 ] || { cat "$work/sim.out" >&2; fail "kvrt-sim ended with $sim_status"; }

step "release folder: firmware beside the program"
release "$folder"
expect "$(run "$folder/kvrt-update" --simulate --headless)" 0 "Firmware version  =  Release 7.3"
grep -qF "$updated" "$work/out" || fail "release folder: no update"

step "release folder: its menu entry starts its own program"
# Unpacked where a desktop entry needs quoting; started the way a desktop starts it (GLib),
# without a display, the program says so: the entry reached it.
odd="$work/Release \$1 \`x\` \"a\" b\\c"
mkdir -p "$odd"
tar -xzf "$tgz" -C "$odd"
moved=$(ls -d "$odd"/kvrt-update-*/)
sh "$moved/install-menu-entry.sh" >/dev/null
entry="$XDG_DATA_HOME/applications/kvrt-update.desktop"
desktop-file-validate "$entry"
started=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH=/usr/bin:/bin timeout 60 gio launch "$entry" 2>&1) || true
[ "$started" = "kvrt-update: no display to show the window on; use --headless to update without one" ] ||
  fail "the release folder's menu entry: $started"
sh "$moved/install-menu-entry.sh" --remove >/dev/null
[ ! -e "$entry" ] || fail "install-menu-entry.sh --remove left $entry"
step_end
echo "Packages checked: $(basename "$deb") $(basename "$tgz")"
