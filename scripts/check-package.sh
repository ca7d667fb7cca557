#!/usr/bin/env bash
# Makes both packages (scripts/package.sh, reusing build/ or $BUILD_DIR) and checks them the
# way a desktop and an operator meet them: the desktop entry and the AppStream metadata with
# their validators, the Debian package with lintian (no errors), and the programs as
# installed: the Debian package unpacked into a temporary root runs a simulated update from
# there, with firmware from another folder (--firmware-dir), and says where it looked when it
# finds none; the release folder runs one with the firmware beside the program. Prints the
# time each step took.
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
# The programs' settings and temporary files stay in here.
export XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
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
  "Firmware is looked for in $root/usr/bin/: put Pellicon_ATZB_Mobile_Module.txt"

step "release folder: firmware beside the program"
release "$folder"
expect "$(run "$folder/kvrt-update" --simulate --headless)" 0 "Firmware version  =  Release 7.3"
grep -qF "$updated" "$work/out" || fail "release folder: no update"
step_end
echo "Packages checked: $(basename "$deb") $(basename "$tgz")"
