#!/usr/bin/env bash
# Benchmark of the plugin against the passthrough baseline, measured in one run.
#
# Builds in release mode, renders the same keyed figure through Qel_Florrin (default
# parameters) and through the passthrough test plugin at 1280x720, 1920x1080 and 3840x2160
# with the host tool, and prints one table: the GPU milliseconds of each pass group (from
# FX_PASS_TIMES, averaged over 30 frames), the whole-frame time (GPU finished around each
# frame), the effect / passthrough ratio per size, and how the "fields" group scales from
# 1920x1080 to 3840x2160 (the analysis runs at a fixed size, so that ratio should stay near 1).
# A second table shows what the temporal analysis costs, each case against the passthrough at
# its size measured in the same run: the input stabiliser (Edge_Smooth 0.8, the default,
# against 0) and the motion reveal (Motion_Mode "Motion" against "No Motion", the default) at
# 1280x720, and the body inertia: the default Inertia 1 against Inertia 0 at 1920x1080, and at
# 2560x1600 (the shift is made once per frame at a quarter of the analysis size, and read once
# per output pixel, at every size). Default-parameter cases reuse the renders of the first table.
# A third table shows what the debris layer costs at 1920x1080 on the dancing performer clip
# (it needs a moving body to tear pieces off): the layer off ("None", the default) and on at
# Debris 1 with a few materials, each against the layer off measured just before it; the "debris"
# group is the simulation, the atlas and the render pass together.
# Absolute times depend on the machine (here: Mesa's llvmpipe on the CPU); the ratios are what
# to compare.
#   QEL_BENCH_FRAMES  frames per render (default 32; at least 30 for the pass line)
#
#   scripts/bench.sh --frame [BEFORE_PLUGIN]
# measures only the default frame of the first table at 1920x1080 (the keyed figure, as above),
# on all of the machine's threads and on two (LP_NUM_THREADS=2 on cores 0 and 1): three rounds
# that alternate the passthrough, BEFORE_PLUGIN (an older build, say) when given, and this build,
# each round's ratios and the pass groups, then the median ratio of each over the rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--frame" ]; then
  before=${2:-}
  source scripts/xvfb.sh
  qel_ensure_display
  build="build-release"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target Qel_Florrin Passthrough ffglhost make_figure >/dev/null
  frames=${QEL_BENCH_FRAMES:-32}
  work=$(mktemp -d)
  trap 'rm -rf "$work"; if [ -n "${QEL_XVFB_PID:-}" ]; then kill "$QEL_XVFB_PID" 2>/dev/null || true; fi' EXIT
  host="$build/tools/ffglhost"
  "$build/tools/make_figure" --size 1920x1080 --out "$work/figure.png"
  plugins=()
  [ -n "$before" ] && plugins+=("$before")
  plugins+=("$build/Qel_Florrin.so")
  for threads in all 2; do
    run=()
    [ "$threads" = 2 ] && run=(env LP_NUM_THREADS=2 taskset -c "0,1")
    ratios=()
    for round in 1 2 3; do
      "${run[@]}" "$host" render "$build/tests/Passthrough.so" --input "$work/figure.png" --out "$work/pass.png" \
        --frames "$frames" --timing >"$work/pass.txt"
      base=$(awk '/^frame ms:/ { print $4 }' "$work/pass.txt")
      line=""
      for k in "${!plugins[@]}"; do
        FX_PASS_TIMES=1 "${run[@]}" "$host" render "${plugins[$k]}" --input "$work/figure.png" --out "$work/effect.png" \
          --frames "$frames" --timing >"$work/effect.txt" 2>"$work/passes.txt"
        effect=$(awk '/^frame ms:/ { print $4 }' "$work/effect.txt")
        ratio=$(awk -v e="$effect" -v b="$base" 'BEGIN { printf "%.2f", e / b }')
        ratios[$k]="${ratios[$k]:-} $ratio"
        groups=$(grep '^passes ms:' "$work/passes.txt" | tail -n 1 |
          awk '{ printf "stab %s fields %s state %s main %s", $4, $6, $12, $14 }')
        line="$line | $(basename "$(dirname "$(readlink -f "${plugins[$k]}")")")/$(basename "${plugins[$k]}") $effect ms, $ratio x ($groups)"
      done
      echo "threads $threads, round $round: passthrough $base ms$line"
    done
    for k in "${!plugins[@]}"; do
      median=$(tr ' ' '\n' <<<"${ratios[$k]}" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
      echo "threads $threads: ${plugins[$k]}: median ratio $median"
    done
  done
  exit 0
fi

QEL_SKIP_WINDOWS=1 scripts/install-deps.sh
source scripts/xvfb.sh
qel_ensure_display

build="build-release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target Qel_Florrin Passthrough ffglhost make_figure make_clip make_body_frame >/dev/null

frames=${QEL_BENCH_FRAMES:-32}
work=$(mktemp -d)
trap 'rm -rf "$work"; if [ -n "${QEL_XVFB_PID:-}" ]; then kill "$QEL_XVFB_PID" 2>/dev/null || true; fi' EXIT
host="$build/tools/ffglhost"

# mean frame ms from the --timing line
frame_ms() { awk '/^frame ms:/ { print $4 }' "$1"; }

printf '%-10s %7s %7s %7s %7s %7s %8s %7s %7s | %9s %9s %8s\n' \
  size stab fields hist pre state main blit debris "frame ms" "pass ms" ratio
declare -A fields stabs mains effects bases
for size in 1280x720 1920x1080 3840x2160; do
  "$build/tools/make_figure" --size "$size" --out "$work/figure.png"
  "$host" render "$build/tests/Passthrough.so" --input "$work/figure.png" --out "$work/pass.png" \
    --frames "$frames" --timing >"$work/pass.txt"
  FX_PASS_TIMES=1 "$host" render "$build/Qel_Florrin.so" --input "$work/figure.png" --out "$work/effect.png" \
    --frames "$frames" --timing >"$work/effect.txt" 2>"$work/passes.txt"
  passes=$(grep '^passes ms:' "$work/passes.txt" | tail -n 1)
  read -r stab fld hist pre state main blit debris <<<"$(awk '{ print $4, $6, $8, $10, $12, $14, $16, $18 }' <<<"$passes")"
  fields[$size]=$fld
  stabs[$size]=$stab
  mains[$size]=$main
  effect=$(frame_ms "$work/effect.txt")
  base=$(frame_ms "$work/pass.txt")
  effects[$size]=$effect
  bases[$size]=$base
  ratio=$(awk -v e="$effect" -v b="$base" 'BEGIN { printf "%.1f", e / b }')
  printf '%-10s %7s %7s %7s %7s %7s %8s %7s %7s | %9.2f %9.2f %8s\n' \
    "$size" "$stab" "$fld" "$hist" "$pre" "$state" "$main" "$blit" "$debris" "$effect" "$base" "$ratio"
done
awk -v a="${fields[3840x2160]}" -v b="${fields[1920x1080]}" \
  'BEGIN { printf "fields 3840x2160 / 1920x1080: %.2f\n", a / b }'
echo "(pass groups: GPU ms per frame; frame ms: effect; pass ms: passthrough; ratio: effect / passthrough)"

# What a host sees besides frame time, at 1920x1080: instantiating a second instance beside the
# first (the programs come from the first's cache), each with its first frame (a CPU rasteriser
# compiles a program's machine code at its first draw), with the driver's on-disk shader cache
# off so the first pays in full; and the GPU memory of the textures one instance holds.
"$build/tools/make_figure" --size 1920x1080 --out "$work/figure.png"
MESA_SHADER_CACHE_DISABLE=true "$host" render "$build/Qel_Florrin.so" --input "$work/figure.png" --out "$work/effect.png" \
  --frames 3 --timing >"$work/instances.txt"
awk '/^instance ms:/ { printf "instantiation: first %.1f ms (+ first frame %.1f ms), second %.1f ms (+ first frame %.1f ms): second / first %.3f, with first frames %.2f\n", $4, $8, $10, $14, $10 / $4, ($10 + $14) / ($4 + $8) }
     /^plugin textures:/ { printf "GPU memory of one instance at 1920x1080: %s MB in %s textures\n", $3, $6 }' "$work/instances.txt"

# Second table. row LABEL SIZE STAB FIELDS MAIN EFFECT_MS prints one case against the
# passthrough at its size; measure LABEL SIZE SETTINGS... renders a case the first table lacks.
row() {
  local ratio
  ratio=$(awk -v e="$6" -v b="${bases[$2]}" 'BEGIN { printf "%.1f", e / b }')
  printf '%-34s %-10s %7s %7s %8s | %9.2f %9.2f %8s\n' "$1" "$2" "$3" "$4" "$5" "$6" "${bases[$2]}" "$ratio"
}
measure() {
  local label=$1 size=$2 passes stab fld main
  shift 2
  FX_PASS_TIMES=1 "$host" render "$build/Qel_Florrin.so" --input "$work/figure_$size.png" --out "$work/effect.png" \
    --frames "$frames" --timing "$@" </dev/null >"$work/effect.txt" 2>"$work/passes.txt"
  passes=$(grep '^passes ms:' "$work/passes.txt" | tail -n 1)
  read -r stab fld main <<<"$(awk '{ print $4, $6, $14 }' <<<"$passes")"
  row "$label" "$size" "$stab" "$fld" "$main" "$(frame_ms "$work/effect.txt")"
}
default_row() { row "$1" "$2" "${stabs[$2]}" "${fields[$2]}" "${mains[$2]}" "${effects[$2]}"; }

"$build/tools/make_figure" --size 1280x720 --out "$work/figure_1280x720.png"
"$build/tools/make_figure" --size 2560x1600 --out "$work/figure_2560x1600.png"
"$host" render "$build/tests/Passthrough.so" --input "$work/figure_2560x1600.png" --out "$work/pass.png" \
  --frames "$frames" --timing >"$work/pass.txt"
bases[2560x1600]=$(frame_ms "$work/pass.txt")
echo
printf '%-34s %-10s %7s %7s %8s | %9s %9s %8s\n' case size stab fields main "frame ms" "pass ms" ratio
default_row "Edge_Smooth 0.8, reveal off" 1280x720
measure "Edge_Smooth 0 (no stabiliser)" 1280x720 --set Edge_Smooth=0
measure "motion reveal on" 1280x720 --set Motion_Mode=Motion
measure "Inertia 1, 2560x1600" 2560x1600
default_row "Inertia 1, 1920x1080" 1920x1080
"$build/tools/make_figure" --size 1920x1080 --out "$work/figure_1920x1080.png"
measure "Inertia 0, 1920x1080" 1920x1080 --set Inertia=0
echo "(first row: the defaults; ratio: effect / passthrough at the same size)"

# Third table: the debris layer on the clip, every case against the layer off. The machine's
# speed drifts over minutes, so each case is measured right after a render with the layer off,
# and both frame times are medians (a stray slow frame moves a mean by several per cent).
"$build/tools/make_clip" --out "$work/clip" --size 1920x1080 --frames "$frames" --fps 60 >/dev/null
debris_case() {  # label, settings...
  local passes main debris
  shift
  FX_DEMO_CLOCK=1 FX_PASS_TIMES=1 "$host" render "$build/Qel_Florrin.so" --input "$work/clip" --out "$work/debris" \
    --frames "$frames" --fps 60 --timing "$@" </dev/null >"$work/effect.txt" 2>"$work/passes.txt"
  passes=$(grep '^passes ms:' "$work/passes.txt" | tail -n 1)
  read -r main debris <<<"$(awk '{ print $14, $18 }' <<<"$passes")"
  echo "$main $debris $(awk '/^frame ms:/ { print $6 }' "$work/effect.txt")"
}
echo
printf '%-34s %-10s %8s %8s | %9s %9s %8s\n' case size main debris "frame ms" "off ms" "vs off"
for material in Fragment Water Sparks Gas_Fire Digital; do
  read -r _ _ off_frame <<<"$(debris_case off)"
  read -r main debris frame <<<"$(debris_case "$material" --set Debris=1 --set "Material=${material//_/ }")"
  ratio=$(awk -v e="$frame" -v b="$off_frame" 'BEGIN { printf "%.2f", e / b }')
  printf '%-34s %-10s %8s %8s | %9.2f %9.2f %8s\n' "Debris 1, ${material//_/ }" 1920x1080 "$main" "$debris" "$frame" \
    "$off_frame" "$ratio"
done
echo "(frame ms, off ms: median frame times with the layer on, and off just before; the goal is at most 1.25)"

# Fourth table: the person segmentation at 1920x1080 on a camera picture (a frame of the webcam
# clip that scripts/fetch-camera-clip.sh fetches, enlarged). "Person (AI)" against "Alpha
# (QelAlpha)" on the same opaque picture (where the whole frame is the sticker), and against
# "Alpha (QelAlpha)" on the picture keyed by the segmentation itself (the same sticker: the
# difference is the segmentation's own cost). The three are measured in turn, in three rounds;
# frame times are medians over the last 20 frames: of 30, and of 130 with the option on (an
# instance that starts with it makes the segmentation a piece a frame: the selfie network keys
# from some 35th frame, and the whole-body path joins some 50 frames later). Then what switching it on mid-run costs (the
# frames while it is made, a share a frame, against the frames before) and its GPU memory.
clip_dir=$(scripts/fetch-camera-clip.sh 2>/dev/null | tail -n 1)
"$host" render "$build/tests/Passthrough.so" --input "$clip_dir/cap12_edit.mp4" --start 27.12 --frames 1 \
  --size 1920x1080 --out "$work/camera.png" >/dev/null
"$host" render "$build/Qel_Florrin.so" --input "$work/camera.png" --out "$work/keyed.png" --frames 130 \
  --set "Mask_Source=Person (AI)" --set Mix=0 --set Edge_Smooth=0 --quiet
# The median of column N of the lines on stdin.
median_col() { awk -v c="$1" '{ print $c }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median_after() {  # CSV, first frame counted
  awk -F, -v from="$2" 'NR > 1 && $1 >= from { print $3 }' "$1" | median_col 1
}
seg_case() {  # frames, input, settings...
  local frames=$1 input=$2
  shift 2
  "$host" render "$build/Qel_Florrin.so" --input "$input" --out "$work/seg.png" --frames "$frames" --quiet \
    --frame-times "$work/seg.csv" "$@" </dev/null
  median_after "$work/seg.csv" $((frames - 19))
}
declare -A seg
rounds=3
for round in $(seq 1 "$rounds"); do
  seg[alpha$round]=$(seg_case 30 "$work/camera.png")
  seg[ai$round]=$(seg_case 130 "$work/camera.png" --set "Mask_Source=Person (AI)")
  seg[keyed$round]=$(seg_case 30 "$work/keyed.png")
done
echo
printf '%-44s %-10s | %9s %9s %9s\n' case size "frame ms" "vs opaque" "vs keyed"
for round in $(seq 1 "$rounds"); do
  awk -v a="${seg[alpha$round]}" -v p="${seg[ai$round]}" -v k="${seg[keyed$round]}" -v r="$round" 'BEGIN {
    printf "%-44s %-10s | %9.2f %9s %9s\n", "Alpha (QelAlpha), opaque camera, round " r, "1920x1080", a, "", ""
    printf "%-44s %-10s | %9.2f %9s %9s\n", "Alpha (QelAlpha), camera keyed, round " r, "1920x1080", k, "", ""
    printf "%-44s %-10s | %9.2f %9.2f %9.2f\n", "Person (AI), opaque camera, round " r, "1920x1080", p, p / a, p / k }'
done
ratios=$(for round in $(seq 1 "$rounds"); do
  awk -v a="${seg[alpha$round]}" -v p="${seg[ai$round]}" -v k="${seg[keyed$round]}" 'BEGIN { print p / a, p / k }'
done)
printf 'Person (AI), median ratio over the rounds: %.2f against the opaque camera, %.2f against the keyed camera\n' \
  "$(median_col 1 <<<"$ratios")" "$(median_col 2 <<<"$ratios")"
echo "(ratios: Person (AI) against the opaque camera with Alpha, and against the keyed camera with Alpha)"

# Switching it on at 1 s of a run at 30 frames a second, with the driver's shader cache off.
MESA_SHADER_CACHE_DISABLE=true "$host" render "$build/Qel_Florrin.so" --input "$work/camera.png" --out "$work/seg.png" \
  --frames 80 --fps 30 --quiet --frame-times "$work/switch.csv" --set-at "1:Mask_Source=Person (AI)" --timing \
  >"$work/switch.txt"
"$host" render "$build/Qel_Florrin.so" --input "$work/camera.png" --out "$work/seg.png" --frames 3 --quiet --timing \
  >"$work/alpha.txt"
switch_base=$(awk -F, 'NR > 1 && $1 >= 10 && $1 <= 30 { print $3 }' "$work/switch.csv" | median_col 1)
switch_after=$(awk -F, 'NR > 1 && $1 > 30 && $1 <= 60 { print $3 }' "$work/switch.csv" | median_col 1)
switch_worst=$(awk -F, 'NR > 1 && $1 > 30 && $1 <= 60 { print $3 }' "$work/switch.csv" | sort -g | tail -n 1)
awk -v w="$switch_worst" -v m="$switch_after" -v b="$switch_base" 'BEGIN {
  printf "switching Person (AI) on at frame 31: over frames 31-60 the slowest %.1f ms (%.2f x the median of frames 10-30, %.1f ms), the median %.1f ms\n", w, w / b, b, m }'
awk '/^plugin textures:/ { print $3 }' "$work/alpha.txt" "$work/switch.txt" | paste -sd' ' |
  awk '{ printf "GPU memory at 1920x1080: %.1f MB with Alpha (QelAlpha), %.1f MB with Person (AI) made\n", $1, $2 }'

# Fifth table: the whole-body path at 1920x1080. One whole body 0.6 of the frame high (the player
# of tests/data/pose/basketball1 cut out by the runtime's mask, stood on the picture without
# people; at a third of the frame's height on this backdrop the pose detector finds nobody, as
# the models' own runtime does not either): "Person (AI)" (the body tracked: the detector skipped, the landmark network run on the
# region) against the same person keyed upstream by that mask through "Alpha (QelAlpha)", in three
# rounds, medians over the last 20 frames (of 130 with "Person (AI)", as above); the picture without the person (the detector
# runs in every frame, since nobody is tracked); then switching it on mid-run on the body frame
# (the slowest frame while it is made, against the frames before) and the GPU memory with the
# body path made.
pose_data=tests/data/pose
"$build/tools/make_body_frame" --person "$pose_data/basketball1_320x240.png" --mask "$pose_data/basketball1_320x240.mask.png" \
  --backdrop "$pose_data/stuff_320x240.png" --size 1920x1080 --height 0.6 --x 0.3 --out "$work/body.png" \
  --keyed "$work/body_keyed.png"
"$host" render "$build/tests/Passthrough.so" --input "$pose_data/stuff_320x240.png" --frames 1 --size 1920x1080 \
  --out "$work/nobody.png" >/dev/null
for round in $(seq 1 "$rounds"); do
  seg[bodyai$round]=$(seg_case 130 "$work/body.png" --set "Mask_Source=Person (AI)")
  seg[bodykeyed$round]=$(seg_case 30 "$work/body_keyed.png")
  seg[nobody$round]=$(seg_case 130 "$work/nobody.png" --set "Mask_Source=Person (AI)")
done
echo
printf '%-44s %-10s | %9s %9s\n' case size "frame ms" "vs keyed"
for round in $(seq 1 "$rounds"); do
  awk -v p="${seg[bodyai$round]}" -v k="${seg[bodykeyed$round]}" -v n="${seg[nobody$round]}" -v r="$round" 'BEGIN {
    printf "%-44s %-10s | %9.2f %9s\n", "Alpha (QelAlpha), whole body keyed, round " r, "1920x1080", k, ""
    printf "%-44s %-10s | %9.2f %9.2f\n", "Person (AI), whole body tracked, round " r, "1920x1080", p, p / k
    printf "%-44s %-10s | %9.2f %9.2f\n", "Person (AI), nobody (detector), round " r, "1920x1080", n, n / k }'
done
ratios=$(for round in $(seq 1 "$rounds"); do
  awk -v p="${seg[bodyai$round]}" -v k="${seg[bodykeyed$round]}" -v n="${seg[nobody$round]}" 'BEGIN { print p / k, n / k }'
done)
printf 'whole body, median ratio over the rounds: %.2f tracked, %.2f with the detector (goal: at most 1.6 tracked)\n' \
  "$(median_col 1 <<<"$ratios")" "$(median_col 2 <<<"$ratios")"
MESA_SHADER_CACHE_DISABLE=true "$host" render "$build/Qel_Florrin.so" --input "$work/body.png" --out "$work/seg.png" \
  --frames 160 --fps 30 --quiet --frame-times "$work/switch.csv" --set-at "1:Mask_Source=Person (AI)" --timing \
  >"$work/switch.txt"
switch_base=$(awk -F, 'NR > 1 && $1 >= 10 && $1 <= 30 { print $3 }' "$work/switch.csv" | median_col 1)
switch_worst=$(awk -F, 'NR > 1 && $1 > 30 && $1 <= 140 { print $3 }' "$work/switch.csv" | sort -g | tail -n 1)
tracked=$(awk -F, 'NR > 1 && $1 > 140 { print $3 }' "$work/switch.csv" | median_col 1)
awk -v w="$switch_worst" -v b="$switch_base" -v t="$tracked" 'BEGIN {
  printf "switching Person (AI) on at frame 31 on the whole body (made over some 100 frames): over frames 31-140 the slowest %.1f ms (%.2f x the median of frames 10-30, %.1f ms); frames 141-160 (tracked) %.1f ms\n", w, w / b, b, t }'
awk '/^plugin textures:/ { printf "GPU memory at 1920x1080 with the whole-body path made: %.1f MB\n", $3 }' "$work/switch.txt"
