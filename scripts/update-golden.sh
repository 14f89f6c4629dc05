#!/usr/bin/env bash
# Rewrites the reference pictures of the golden tests (tests/golden/*.png) from the current
# build: builds the GL tests, then runs the golden cases with QEL_UPDATE_GOLDEN=1, which makes
# them write their pictures instead of comparing. Look at every changed picture before you
# keep it (git diff --stat tests/golden; open the PNGs).
#   QEL_BUILD_DIR  the build folder to use (default: build)
#   any arguments  are passed to the test program (e.g. --gtest_filter='Golden/*default*')
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/xvfb.sh
qel_ensure_display

build="${QEL_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target gl_tests
QEL_UPDATE_GOLDEN=1 "$build/tests/gl_tests" --gtest_filter='Golden/*' "$@"
echo "references written to tests/golden/"
