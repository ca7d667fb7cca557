#!/usr/bin/env bash
# Builds and runs every test, makes and checks the packages (scripts/check-package.sh), then
# builds the same tests with AddressSanitizer and UndefinedBehaviorSanitizer (into
# build-asan/, or $SANITIZE_BUILD_DIR) and runs them again. KVRT_SKIP_SANITIZE=1 leaves the
# second pass out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2
bash scripts/check-package.sh
if [ "${KVRT_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/sanitize.sh
fi
