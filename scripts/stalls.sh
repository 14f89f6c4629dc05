#!/usr/bin/env bash
# Frames that stall: a fresh host process renders the keyed figure at 1920x1080 and writes every
# frame's time, GPU finished (--frame-times). A frame that waits for a driver to compile shows as
# a large ratio of its time to the median of the eight frames after it; the goal is no frame from
# the second on above 3, and an instance's first frame at most 3 s. The drivers' on-disk shader
# cache is switched off (every process starts cold, as a show does the first time the effect is
# dragged onto a clip) unless QEL_WARM_CACHE=1.
#   scripts/stalls.sh [--sweep] [PLUGIN...]
#     default   for each dial that brings in code or targets, a render that turns it before its
#               fifth frame (--set-at); a row per dial: the first frame's time, the switch frame's
#               time over the median of the eight after it, and the worst such ratio of any frame
#               of the render (and which frame); last a render whose instance starts with
#               "Person (AI)" on (--set), as a saved composition loads
#     --sweep   one render that turns every dial through its values in turn, one change every
#               ten frames, and the same numbers over the whole render
#   PLUGIN      plugins to compare, one column each (default: the release build of Qel_Florrin);
#               an earlier build's binary may be given
#   QEL_BUILD_DIR  build folder for the host tool (default build-release, built in release mode)
# Exit status 1 when a plugin misses the goal in some row.
set -euo pipefail
cd "$(dirname "$0")/.."

sweep=0
if [ "${1:-}" = "--sweep" ]; then sweep=1; shift; fi

QEL_SKIP_WINDOWS=1 scripts/install-deps.sh
source scripts/xvfb.sh
qel_ensure_display

build=${QEL_BUILD_DIR:-build-release}
if [ -z "${QEL_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target Qel_Florrin ffglhost make_figure >/dev/null
plugins=("$@")
[ ${#plugins[@]} -eq 0 ] && plugins=("$build/Qel_Florrin.so")

work=$(mktemp -d)
trap 'rm -rf "$work"; if [ -n "${QEL_XVFB_PID:-}" ]; then kill "$QEL_XVFB_PID" 2>/dev/null || true; fi' EXIT
host="$build/tools/ffglhost"
"$build/tools/make_figure" --size 1920x1080 --out "$work/figure.png"
[ "${QEL_WARM_CACHE:-0}" = 1 ] || export MESA_SHADER_CACHE_DISABLE=true

# Every frame's ratio to the median of the eight after it, from the second frame to the last with
# eight after it; prints "first_ms switch_ratio worst_ratio worst_frame" (switch_ratio: frame
# `switch`, 0 for none).
ratios() {
  awk -F, -v sw="$2" 'NR > 1 { t[++n] = $3 }
    END {
      worst = 0; at = 0; sr = 0
      for (i = 2; i + 8 <= n; ++i) {
        for (k = 1; k <= 8; ++k) m[k] = t[i + k]
        for (a = 2; a <= 8; ++a) { v = m[a]; b = a - 1; while (b >= 1 && m[b] > v) { m[b + 1] = m[b]; --b } m[b + 1] = v }
        r = t[i] / ((m[4] + m[5]) / 2)
        if (r > worst) { worst = r; at = i }
        if (i == sw) sr = r
      }
      printf "%.0f %.2f %.2f %d", t[1], sr, worst, at
    }' "$1"
}

missed=0
report() {  # times.csv switch_frame
  local first sr worst at
  read -r first sr worst at <<<"$(ratios "$1" "$2")"
  printf ' | %6s %5s %5s @%-3s' "$first" "$sr" "$worst" "$at"
  if awk -v f="$first" -v w="$worst" 'BEGIN { exit !(f > 3000 || w > 3) }'; then missed=1; fi
}

dials=("Studio_3D=1" "Volume_3D=1" "Motion_Mode=Motion" "Scope=Full Frame" "Mask_Source=Luma Key"
       "Render_Scale=Full" "Render_Scale=75%" "Render_Scale=50%" "Edge_Smooth=0")
for m in Fragment Solid "Leaf Paper" Water Viscous "Gas Fire" Light Sparks "Sand Dust" Digital; do
  dials+=("Material=$m")
done
printf '%-22s' "dial"
for p in "${plugins[@]}"; do printf ' | %-28s' "$(basename "$p"): 1st ms sw worst @"; done
printf '\n'

if [ $sweep = 0 ]; then dials+=("start:Mask_Source=Person (AI)"); fi
if [ $sweep = 1 ]; then
  # One change every ten frames at 30 fps, the debris on from the start of the materials.
  sets=()
  t=4
  for dial in "${dials[@]}"; do
    sets+=(--set-at "$(awk -v f=$t 'BEGIN { printf "%.3f", (f + 0.5) / 30 }'):$dial")
    [[ $dial == Material=Fragment ]] && sets+=(--set-at "$(awk -v f=$t 'BEGIN { printf "%.3f", (f + 0.5) / 30 }'):Debris=1")
    t=$((t + 10))
  done
  printf '%-22s' "sweep (${#dials[@]} changes)"
  for p in "${plugins[@]}"; do
    "$host" render "$p" --input "$work/figure.png" --out "$work/out.png" --frames $((t + 10)) --fps 30 --quiet \
      "${sets[@]}" --frame-times "$work/times.csv" >/dev/null
    report "$work/times.csv" 0
  done
  printf '\n'
else
  for dial in "${dials[@]}"; do
    printf '%-22s' "$dial"
    for p in "${plugins[@]}"; do
      sets=(--set-at "0.13:$dial")
      # From the first frame on: the switch column is that frame's.
      [[ $dial == start:* ]] && sets=(--set "${dial#start:}")
      # A material shows only with some debris.
      [[ $dial == Material=* ]] && sets+=(--set-at "0.13:Debris=1")
      # The switch is the fifth frame (host time 4/30 s).
      "$host" render "$p" --input "$work/figure.png" --out "$work/out.png" --frames 20 --fps 30 --quiet \
        "${sets[@]}" --frame-times "$work/times.csv" >/dev/null
      if [[ $dial == start:* ]]; then report "$work/times.csv" 0; else report "$work/times.csv" 5; fi
    done
    printf '\n'
  done
fi
exit $missed
