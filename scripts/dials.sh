#!/usr/bin/env bash
# The README's pictures of the dials and of the preview window: small strips, each one dial
# turned through a few values on the dancing performer clip, and a screenshot of
# `ffglhost preview`. The shaders' time follows the host's (FX_DEMO_CLOCK), so every run gives
# the same pictures. On a fresh Debian (bookworm) machine it installs what is missing first and
# starts a virtual X display when DISPLAY is unset.
#
# Results in out/dials/ (the cells and the strips); with --docs the strips and the screenshot
# are also copied to docs/, as the README shows them:
#   dial_outline.png   Outline 0, 0.012, 0.025, 0.04
#   dial_shadow.png    Shadow 0, 0.4, 0.7, 1
#   dial_backdrop.png  the eight backdrops
#   dial_tint.png      the seven tints
#   dial_inertia.png   frames 10, 20, 30 and 50 of the moving clip at Inertia 0 (top) and 2 (bottom)
#   dial_debris.png    frame 60 of the moving clip: Debris 1 with Material None; Fragment at
#                      Debris 0.35 and 1; Leaf Paper and Gas Fire at 1
#   preview.png        the preview window
#
#   QEL_BUILD_DIR    build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

docs=0
for arg in "$@"; do
  case "$arg" in
    --docs) docs=1 ;;
    *) echo "usage: $0 [--docs]" >&2; exit 2 ;;
  esac
done

QEL_SKIP_WINDOWS=1 scripts/install-deps.sh
source scripts/xvfb.sh
qel_ensure_display

build=${QEL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target Qel_Florrin ffglhost make_clip make_contact_sheet

plugin="$build/Qel_Florrin.so"
host="$build/tools/ffglhost"
out=out/dials
rm -rf "$out"
mkdir -p "$out"
export FX_DEMO_CLOCK=1

"$build/tools/make_clip" --out "$out/clip" --size 480x270 --frames 60 --fps 60
still="$out/clip/frame_00051.png"  # arms out, one knee up

# A cell: the still through the plugin with these settings (the third frame, as the demo's).
still_cell() {  # strip, name, then --set arguments
  local strip=$1 name=$2
  shift 2
  "$host" render "$plugin" --input "$still" --out "$out/$strip/$name.png" --frames 3 --quiet --set Cycle=0 "$@"
}
# A cell of the moving clip: frame 60, rendered from the clip's start so that pieces have flown.
moving_cell() {  # strip, name, then --set arguments
  local strip=$1 name=$2
  shift 2
  "$host" render "$plugin" --input "$out/clip" --out "$out/$strip/$name.png" --frames 60 --quiet --set Cycle=0 "$@"
}
sheet() {  # strip, columns, cell width, then make_contact_sheet's options
  local strip=$1 columns=$2 width=$3
  shift 3
  "$build/tools/make_contact_sheet" "$out/dial_$strip.png" "$columns" "$width" "$out/$strip"/*.png "$@" >/dev/null
}

echo "rendering the dials"
# Cells are numbered so that a strip lays them out in the order rendered.
n=0
bump() { n=$((n + 1)); name=$(printf '%02d' "$n"); }
for v in 0 0.012 0.025 0.04; do bump; still_cell outline "$name" --set "Outline=$v"; done
sheet outline 4 240
# The shadow is a small offset: the cells show the figure only, larger.
for v in 0 0.4 0.7 1; do bump; still_cell shadow "$name" --set "Shadow=$v" --set Outline=0.02; done
sheet shadow 4 160 --crop 70,40,200,230
backdrops=("Checker Flowers" "Hearts" "Fairy Lights" "Quilt" "Swirl Paint" "Stars" "Garden" "Transparent")
for b in "${backdrops[@]}"; do bump; still_cell backdrop "$name" --set "Backdrop=$b"; done
sheet backdrop 8 160
tints=("None" "Pink" "Sepia" "Mono" "Purple" "Warm" "Silhouette")
for t in "${tints[@]}"; do bump; still_cell tint "$name" --set "Tint=$t"; done
sheet tint 7 140 --crop 70,40,200,230
# Inertia: the same four moments of the moving clip at Inertia 0 (top row) and 2 (bottom row).
for v in 0 2; do
  "$host" render "$plugin" --input "$out/clip" --out "$out/inertia_$v" --frames 50 --quiet --set Cycle=0 \
    --set "Inertia=$v" --set Backdrop=Transparent
  mkdir -p "$out/inertia"
  for f in 10 20 30 50; do
    bump
    cp "$out/inertia_$v/$(printf 'frame_%05d.png' "$f")" "$out/inertia/$name.png"
  done
done
sheet inertia 4 200 --crop 100,10,320,260
bump; moving_cell debris "$name" --set Backdrop=Transparent --set Debris=1 --set Material=None
bump; moving_cell debris "$name" --set Backdrop=Transparent --set Debris=0.35 --set Material=Fragment
bump; moving_cell debris "$name" --set Backdrop=Transparent --set Debris=1 --set Material=Fragment
bump; moving_cell debris "$name" --set Backdrop=Transparent --set Debris=1 --set "Material=Leaf Paper"
bump; moving_cell debris "$name" --set Backdrop=Transparent --set Debris=1 --set "Material=Gas Fire"
sheet debris 5 192

echo "taking a picture of the preview window"
cat >"$out/preview_script.txt" <<SCRIPT
set Backdrop=Transparent
set Outline=0.02
set Debris=1
set Material=Fragment
wait 60
window $out/preview.png
quit
SCRIPT
"$host" preview "$plugin" --input "$out/clip" --window 1000x600 --bpm 128 --script "$out/preview_script.txt"

if [ "$docs" = 1 ]; then
  for name in outline shadow backdrop tint inertia debris; do cp "$out/dial_$name.png" docs/; done
  cp "$out/preview.png" docs/preview.png
fi
echo "done: $out/"
