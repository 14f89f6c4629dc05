#!/usr/bin/env bash
# Renders the picture tests on a second GL driver, Mesa's zink on lavapipe (GL through Vulkan:
# its own SPIR-V path and back end), and holds them to llvmpipe's pictures:
#   - the golden test program (tests/gl/GoldenTest.cpp) against tests/golden/ in a zink context,
#     held to QEL_ZINK_GOLDEN_TOLERANCE (mean levels, level, share of pixels beyond it; default
#     "0.02 1 0": no pixel more than 1/255 apart; measured: every picture identical);
#   - a webcam frame through "Person (AI)" and the debris layer's first frames on the performer
#     clip, through ffglhost and the plugin on both drivers, compared frame by frame.
# The two drivers round differently only in the last bits; where a last bit can decide a whole
# pixel (the backdrops' hashes, thresholds on filtered reads) the shaders fix the rounding. In the
# frame comparisons a pixel counts as off when some channel is more than 1/255 apart, and each
# 640x360 frame may have at most QEL_ZINK_MAX_PIXELS such pixels (default 60; 0 measured, 25
# before the hashes' rounding was fixed) and a mean difference of at most 0.02 levels (0 measured).
# Prints "check-zink: PASS" or "check-zink: FAIL ..." as its last line.
#
#   scripts/check-zink.sh
#
# Environment: DISPLAY (an X server; when unset a private Xvfb is started), QEL_BUILD_DIR (the
# Linux build; default build).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/lib.sh"
source "$ROOT/scripts/xvfb.sh"
BUILD="${QEL_BUILD_DIR:-$ROOT/build}"
MAX_PIXELS="${QEL_ZINK_MAX_PIXELS:-60}"
GOLDEN_TOLERANCE="${QEL_ZINK_GOLDEN_TOLERANCE:-0.02 1 0}"
started=$SECONDS

log() { echo "check-zink: $*" >&2; }
fail() { echo "check-zink: FAIL: $* ($((SECONDS - started)) s)"; exit 1; }

qel_ensure_packages mesa-vulkan-drivers mesa-utils || fail "could not install Mesa's Vulkan drivers"
qel_ensure_display
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null || fail "cannot configure $BUILD"
cmake --build "$BUILD" -j2 --target Qel_Florrin ffglhost gl_tests make_clip frame_agreement >/dev/null \
  || fail "cannot build the plugin, the host tool and the GL tests"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The Vulkan loader wants a private runtime folder; every program compiles its shaders for real.
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg" MESA_SHADER_CACHE_DISABLE=true FX_DEMO_CLOCK=1
on_zink() { (export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=zink && "$@"); }
on_llvmpipe() { (unset GALLIUM_DRIVER && export LIBGL_ALWAYS_SOFTWARE=1 && "$@"); }

# Both drivers must be what they are meant to be, or the comparison below compares a driver
# with itself.
renderer() { glxinfo -B 2>/dev/null | sed -n 's/^OpenGL renderer string: //p'; }
zink="$(on_zink renderer)"
llvmpipe="$(on_llvmpipe renderer)"
log "drivers: $zink; $llvmpipe"
[[ "$zink" == zink* ]] || fail "no zink context (renderer: '$zink')"
[[ "$llvmpipe" == llvmpipe* ]] || fail "no llvmpipe context (renderer: '$llvmpipe')"
core="$(on_zink glxinfo -B 2>/dev/null | sed -n 's/^OpenGL core profile version string: \([0-9.]*\).*/\1/p')"
awk -v v="$core" 'BEGIN { exit !(v + 0 >= 4.1) }' || fail "zink offers no 4.1 core profile (only '$core')"

log "golden pictures on zink"
QEL_GOLDEN_TOLERANCE="$GOLDEN_TOLERANCE" on_zink "$BUILD/tests/gl_tests" --gtest_brief=1 --gtest_filter='Golden/*' >"$work/golden.log" 2>&1 \
  || { cat "$work/golden.log" >&2; fail "the golden pictures differ on zink"; }
sed -n 's/^golden: /check-zink: golden /p' "$work/golden.log" >&2

# name | input | settings
"$BUILD/tools/make_clip" --out "$work/clip" --size 640x360 --frames 8 --fps 60 >/dev/null || fail "make_clip failed"
cp "$ROOT/tests/data/segment/cap12_f0950_400x300.png" "$work/camera.png"
cases=(
  "camera_person_ai|camera.png|--frames 40 --set Mask_Source=2"
  "debris_leaf_paper|clip|--frames 8 --set Cycle=0 --set Material=1 --set Debris=1"
  "debris_sparks_transparent|clip|--frames 8 --set Cycle=0 --set Backdrop=Transparent --set Material=Sparks --set Debris=1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name input settings <<<"$c"
  read -r -a args <<<"$settings"
  for driver in llvmpipe zink; do
    "on_$driver" "$BUILD/tools/ffglhost" render "$BUILD/Qel_Florrin.so" --input "$work/$input" \
      --out "$work/$driver/$name" --size 640x360 --fps 60 --quiet "${args[@]}" \
      || fail "case $name: ffglhost on $driver failed"
  done
done

limits=(--level 1 --max-pixels "$MAX_PIXELS" --max-mean 0.02)
# The comparison must be able to fail: two different cases differ beyond the limits.
if "$BUILD/tools/frame_agreement" "${limits[@]}" "$work/llvmpipe/debris_leaf_paper/frame_00001.png" \
  "$work/llvmpipe/debris_sparks_transparent/frame_00001.png" >/dev/null; then
  fail "frame_agreement finds two different pictures alike"
fi
bad=0
for c in "${cases[@]}"; do
  name="${c%%|*}"
  if "$BUILD/tools/frame_agreement" "${limits[@]}" --worst 3 "$work/llvmpipe/$name" "$work/zink/$name" \
    >"$work/$name.txt"; then
    log "$name: $(tail -n1 "$work/$name.txt" | sed 's/^agreement: //')"
  else
    cat "$work/$name.txt" >&2
    bad=1
  fi
done
[ "$bad" -eq 0 ] || fail "frames on zink differ from llvmpipe's beyond the limits"
echo "check-zink: PASS ($((SECONDS - started)) s)"
