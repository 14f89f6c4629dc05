#!/usr/bin/env bash
# Benchmark of the plugin against the passthrough baseline, measured in one run.
#
# Builds in release mode, renders the same keyed figure through Qel_Florrin (default
# parameters) and through the passthrough test plugin at 1280x720, 1920x1080 and 3840x2160
# with the host tool, and prints one table: the GPU milliseconds of each pass group (from
# FX_PASS_TIMES, averaged over 30 frames), the whole-frame time (GPU finished around each
# frame), the effect / passthrough ratio per size, and how the "fields" group scales from
# 1920x1080 to 3840x2160 (the analysis runs at a fixed size, so that ratio should stay near 1).
# Absolute times depend on the machine (here: Mesa's llvmpipe on the CPU); the ratios are what
# to compare.
#   QEL_BENCH_FRAMES  frames per render (default 32; at least 30 for the pass line)
set -euo pipefail
cd "$(dirname "$0")/.."

QEL_SKIP_WINDOWS=1 scripts/install-deps.sh
source scripts/xvfb.sh
qel_ensure_display

build="build-release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target Qel_Florrin Passthrough ffglhost make_figure >/dev/null

frames=${QEL_BENCH_FRAMES:-32}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host="$build/tools/ffglhost"

# mean frame ms from the --timing line
frame_ms() { awk '/^frame ms:/ { print $4 }' "$1"; }

printf '%-10s %7s %7s %7s %7s %7s %8s %7s %7s | %9s %9s %8s\n' \
  size stab fields hist pre state main blit debris "frame ms" "pass ms" ratio
declare -A fields
for size in 1280x720 1920x1080 3840x2160; do
  "$build/tools/make_figure" --size "$size" --out "$work/figure.png"
  "$host" render "$build/tests/Passthrough.so" --input "$work/figure.png" --out "$work/pass.png" \
    --frames "$frames" --timing >"$work/pass.txt"
  FX_PASS_TIMES=1 "$host" render "$build/Qel_Florrin.so" --input "$work/figure.png" --out "$work/effect.png" \
    --frames "$frames" --timing >"$work/effect.txt" 2>"$work/passes.txt"
  passes=$(grep '^passes ms:' "$work/passes.txt" | tail -n 1)
  read -r stab fld hist pre state main blit debris <<<"$(awk '{ print $4, $6, $8, $10, $12, $14, $16, $18 }' <<<"$passes")"
  fields[$size]=$fld
  effect=$(frame_ms "$work/effect.txt")
  base=$(frame_ms "$work/pass.txt")
  ratio=$(awk -v e="$effect" -v b="$base" 'BEGIN { printf "%.1f", e / b }')
  printf '%-10s %7s %7s %7s %7s %7s %8s %7s %7s | %9.2f %9.2f %8s\n' \
    "$size" "$stab" "$fld" "$hist" "$pre" "$state" "$main" "$blit" "$debris" "$effect" "$base" "$ratio"
done
awk -v a="${fields[3840x2160]}" -v b="${fields[1920x1080]}" \
  'BEGIN { printf "fields 3840x2160 / 1920x1080: %.2f\n", a / b }'
echo "(pass groups: GPU ms per frame; frame ms: effect; pass ms: passthrough; ratio: effect / passthrough)"
