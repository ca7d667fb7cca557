#!/usr/bin/env bash
# Builds kvrt-bench (into build-bench/, or $BENCH_BUILD_DIR) and prints the performance table:
# whole updates against the simulated Base on a pty at 38400 baud with wire time, the pauses
# as the device sees them, the updater's CPU share and peak memory, and the page file
# conversion beside cp. Arguments go to kvrt-bench (--runs N, default 5; --verbose).
# Run it on an otherwise idle machine: other load shows up in the timings.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${BENCH_BUILD_DIR:-build-bench}"
BUILD_DIR="$dir" bash scripts/build.sh -DKVRT_BENCH=ON -DKVRT_TESTS=OFF
exec "$dir/bench/kvrt-bench" "$@"
