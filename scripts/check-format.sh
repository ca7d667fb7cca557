#!/usr/bin/env bash
# Fails on a C++ file under version control that .clang-format would change.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
