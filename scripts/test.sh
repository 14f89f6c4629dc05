#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian machine too: installs what is
# missing, starts a virtual X display when there is none, builds the Linux plugin, the host
# tool and the tests, runs them on real GL (Mesa llvmpipe), then cross-builds the Windows DLL
# and checks it (exports, imports, and a load under Wine).
#   QEL_SKIP_WINDOWS=1  skips the Windows build and check.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/xvfb.sh
qel_ensure_display

cmake -S . -B build -G Ninja
cmake --build build -j2
(cd build && ctest --output-on-failure)

if [ "${QEL_SKIP_WINDOWS:-0}" != 1 ]; then
  scripts/check-windows.sh
fi
echo "all tests passed"
