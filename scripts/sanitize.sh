#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer (leak checks
# included) into build-asan/ (or $SANITIZE_BUILD_DIR) and runs them. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${SANITIZE_BUILD_DIR:-build-asan}"
BUILD_DIR="$dir" bash scripts/build.sh -DKVRT_SANITIZE=ON
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$dir" --output-on-failure -j2
