#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into build-fuzz/, or $FUZZ_BUILD_DIR) and runs each
# for a fixed time: bash scripts/fuzz.sh [seconds per target, default 60] [target...]
# Targets: update_replies description command_line base_frames ini_text (default: all, one
# after the other). Each starts from its committed seeds in fuzz/corpus/<target>/ and keeps
# what it finds in build-fuzz/corpus/<target>/; a crash or broken property stops the run and leaves
# its input as build-fuzz/crash-*. Not part of the normal build or CI.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(update_replies description command_line base_frames ini_text)
fi
bash scripts/deps.sh
dir="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKVRT_FUZZ=ON -DKVRT_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus"
  echo "== fuzz_$t for ${seconds}s"
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -max_len=4096 \
    -artifact_prefix="$dir/" -print_final_stats=1 "$corpus" "fuzz/corpus/$t"
done
