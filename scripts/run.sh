#!/usr/bin/env bash
# Builds the program and shows a whole update against its built-in simulated module: in the
# window when a display is available, otherwise on the command line. Further arguments are
# passed on (for example --trace FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode=(--headless)
fi
exec "${BUILD_DIR:-build}/kvrt-update" --simulate "${mode[@]}" "$@"
