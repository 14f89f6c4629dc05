#!/usr/bin/env bash
# What turning a dial costs in the frame that turns it: for each dial that brings in code or
# targets, a fresh host process renders the keyed figure at 1920x1080, turns the dial before its
# fifth frame (--set-at) and writes every frame's time, GPU finished (--frame-times). It prints
# that frame's time over the median of the eight frames after it; a frame that waits for a driver
# to compile shows as a large ratio. The drivers' on-disk shader cache is switched off, so every
# process starts cold, as a show does the first time a dial is turned.
#   scripts/stalls.sh [PLUGIN...]   plugins to compare, one column each (default: the release
#                                   build of Qel_Florrin); an earlier build's binary may be given
#   QEL_BUILD_DIR  build folder for the host tool (default build-release, built in release mode)
set -euo pipefail
cd "$(dirname "$0")/.."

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
export MESA_SHADER_CACHE_DISABLE=true

# The switch frame is the fifth (host time 4/30 s); its ratio to the median of frames 6 to 13.
ratio() {
  local times=$1 switch after
  switch=$(awk -F, 'NR == 6 { print $3 }' "$times")
  after=$(awk -F, 'NR >= 7 && NR <= 14 { print $3 }' "$times" | sort -n | awk '{ v[NR] = $1 } END { print (v[4] + v[5]) / 2 }')
  awk -v s="$switch" -v m="$after" 'BEGIN { printf "%5.0f / %5.0f = %4.2f", s, m, s / m }'
}

dials=("Studio_3D=1" "Volume_3D=1" "Motion_Mode=Motion" "Scope=Full Frame" "Mask_Source=Luma Key"
       "Render_Scale=Full" "Render_Scale=75%" "Render_Scale=50%" "Edge_Smooth=0")
for m in Fragment Solid "Leaf Paper" Water Viscous "Gas Fire" Light Sparks "Sand Dust" Digital; do
  dials+=("Material=$m")
done
printf '%-22s' "dial"
for p in "${plugins[@]}"; do printf ' | %-22s' "$(basename "$p") ms: switch / after"; done
printf '\n'
for dial in "${dials[@]}"; do
  printf '%-22s' "$dial"
  for p in "${plugins[@]}"; do
    sets=(--set-at "0.13:$dial")
    # A material shows only with some debris.
    [[ $dial == Material=* ]] && sets+=(--set-at "0.13:Debris=1")
    "$host" render "$p" --input "$work/figure.png" --out "$work/out.png" --frames 14 --fps 30 --quiet \
      "${sets[@]}" --frame-times "$work/times.csv" >/dev/null
    printf ' | %-30s' "$(ratio "$work/times.csv")"
  done
  printf '\n'
done
