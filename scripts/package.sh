#!/usr/bin/env bash
# Builds the program (into build/, or $BUILD_DIR) and makes both packages in its packages/
# folder: the Debian package kvrt-update_<version>_<arch>.deb and the release folder archive
# kvrt-update-<version>-Linux.tar.gz. Further arguments go to CMake (as for build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"
dir="${BUILD_DIR:-build}"
rm -f "$dir"/packages/kvrt-update*.deb "$dir"/packages/kvrt-update*.tar.gz
log="$dir/packages/cpack.log"
mkdir -p "$dir/packages"
cpack --config "$dir/CPackConfig.cmake" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
ls -1 "$dir"/packages/kvrt-update*.deb "$dir"/packages/kvrt-update*.tar.gz
