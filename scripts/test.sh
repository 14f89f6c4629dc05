#!/usr/bin/env bash
# Builds everything and runs every test, on a fresh Debian machine too: installs what is
# missing, starts a virtual X display when there is none, builds the Linux plugin, the host
# tool and the tests, runs them on real GL (Mesa llvmpipe), then cross-builds the Windows DLL
# and checks it (exports, imports, and a load under Wine), then makes the release packages and
# checks them (scripts/package.sh).
#   --sanitize          also builds the plugins, the host tool and the tests with AddressSanitizer
#                       and UndefinedBehaviorSanitizer (in build-asan) and runs the unit tests, the
#                       host tool's and the plugin's end-to-end tests and a short soak there
#   QEL_SKIP_WINDOWS=1  skips the Windows build and check, and the packages.
#   QEL_SKIP_ZINK=1     skips the picture tests on the second GL driver (scripts/check-zink.sh).
#   QEL_WARM_CACHE=1    keeps the driver's shader cache on disk; by default every run starts with
#                       a new, empty one, as on a machine that never ran the effect (and CI's first
#                       run on a new one), so that no test passes only because a run before it
#                       left the driver's compiles behind.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
shader_cache=
if [ "${QEL_WARM_CACHE:-0}" != 1 ]; then
  shader_cache=$(mktemp -d)
  export MESA_SHADER_CACHE_DIR="$shader_cache"
  trap 'rm -rf "$shader_cache"' EXIT
fi
source scripts/xvfb.sh
qel_ensure_display
if [ -n "${QEL_XVFB_PID:-}" ]; then
  trap 'kill "$QEL_XVFB_PID" 2>/dev/null || true; [ -z "$shader_cache" ] || rm -rf "$shader_cache"' EXIT
fi

cmake -S . -B build -G Ninja
cmake --build build -j2
(cd build && ctest --output-on-failure)

if [ "$sanitize" = 1 ]; then
  started=$(date +%s)
  # No leak checking: the GL driver and its shader compiler keep allocations to the end of the
  # process, and telling them from ours needs full stack unwinding on every allocation, which
  # slows llvmpipe's shader compiler under ASan past any CI budget. Memory errors and undefined
  # behaviour are checked everywhere; leaks of the plugin are the soak's cycles' business.
  export ASAN_OPTIONS="detect_leaks=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cmake -S . -B build-asan -G Ninja -DQEL_SANITIZE=ON
  # Only what runs below, to keep CI short: the GL test program is left out; the plugin's code
  # runs instrumented in the end-to-end tests and the soak.
  cmake --build build-asan -j2 --target unit_tests e2e_tests ffglhost
  build-asan/tests/unit_tests --gtest_brief=1
  # Fifty life cycles add nothing here that the soak's creations and cycles do not; the planted
  # faults' test judges memory growth, which ASan's quarantine of freed memory fakes.
  build-asan/tests/e2e_tests --gtest_brief=1 \
    --gtest_filter='HostTool*:HostGlState*:FlorrinPlugin*:Preview*-*FiftyLifeCycles*:*SoakPassesACorrectPlugin*'
  build-asan/tools/ffglhost soak build-asan/Qel_Florrin.so --seed 2 --frames 20 --cycles 2 --quiet
  echo "sanitizer build and tests: $(($(date +%s) - started)) s"
fi

if [ "${QEL_SKIP_ZINK:-0}" != 1 ]; then
  scripts/check-zink.sh
fi

if [ "${QEL_SKIP_WINDOWS:-0}" != 1 ]; then
  scripts/check-windows.sh
  # The release packages from the builds above, and their check (the DLL under Wine).
  scripts/package.sh
fi
echo "all tests passed"
