#!/usr/bin/env bash
# Builds the Windows plugin (scripts/build-windows.sh) and the small Windows host
# tools/wincheck, then runs the host on the DLL under Wine: load, describe, create a GL instance
# in a WGL 4.1 core context (which compiles all of the effect's programs), render a few frames
# into the host's framebuffer and check them, tear down.
# Prints "check-windows: PASS" or "check-windows: FAIL ..." as its last line.
#
#   scripts/check-windows.sh
#
# Environment: DISPLAY (an X server; when unset a private Xvfb is started), QEL_CACHE_DIR
# (GLEW sources and the Wine prefix; default ~/.cache/qel-florrin), QEL_WINCHECK_TIMEOUT
# (seconds for the Wine run; default 900).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
BUILD_DIR="$ROOT/build-win"
CACHE_DIR="${QEL_CACHE_DIR:-$HOME/.cache/qel-florrin}"
TRIPLE=x86_64-w64-mingw32
started=$SECONDS

log() { echo "check-windows: $*" >&2; }
fail() { echo "check-windows: FAIL: $* ($((SECONDS - started)) s)"; exit 1; }



# --- the DLL and the host ----------------------------------------------------------------------
"$ROOT/scripts/build-windows.sh" >/dev/null || fail "scripts/build-windows.sh failed"
DLL="$BUILD_DIR/Qel_Florrin.dll"

WINCHECK="$BUILD_DIR/wincheck/wincheck.exe"
mkdir -p "$(dirname "$WINCHECK")"
log "building $WINCHECK"
"$TRIPLE-g++" -std=c++17 -O2 -Wall -Wextra -Werror -I"$ROOT/src" \
  "$ROOT/tools/wincheck/wincheck.cpp" -o "$WINCHECK" \
  -static -static-libgcc -static-libstdc++ -lopengl32 -lgdi32 -luser32 \
  || fail "wincheck.exe does not build cleanly"

# --- Wine on an X display ----------------------------------------------------------------------
# wine: the launcher, wine64: the 64-bit loader; Mesa's llvmpipe backs Wine's WGL.
qel_ensure_packages wine wine64 libgl1-mesa-dri || fail "could not install Wine"

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  qel_ensure_packages xvfb || fail "could not install Xvfb"
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  log "starting Xvfb :$n"
  Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb :$n did not start"
    sleep 0.1
  done
  [ -S "/tmp/.X11-unix/X$n" ] || fail "Xvfb :$n did not come up"
  export DISPLAY=":$n"
fi

# A prefix of our own, kept between runs (creating one takes ~10 s). No Mono/Gecko prompts.
export WINEPREFIX="$CACHE_DIR/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Compile every GL program for real rather than from Mesa's on-disk cache.
export MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$CACHE_DIR"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || fail "wineboot could not create $WINEPREFIX"
fi

log "running wincheck.exe on $DISPLAY"
set +e
timeout "${QEL_WINCHECK_TIMEOUT:-900}" wine "$WINCHECK" "$DLL"
status=$?
set -e
[ "$status" -eq 124 ] && fail "wincheck.exe timed out"
[ "$status" -eq 0 ] || fail "wincheck.exe exited with $status"
echo "check-windows: PASS ($((SECONDS - started)) s)"
