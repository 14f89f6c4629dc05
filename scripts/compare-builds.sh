#!/usr/bin/env bash
# Renders the same cases through two builds of the plugin and compares the pictures byte for
# byte: the way to show that a change which should not touch a picture did not. Cases: the
# demo's settings on the performer clip, every backdrop and tint, the render scales, motion
# reveal, the 3D looks, inertia (also at a large size), edge smoothing, the mask sources (Person
# (AI) also on a webcam frame) and a padded input texture, and dials turned mid-run, each over
# several frames so the temporal passes take part.
#
#   scripts/compare-builds.sh OLD_PLUGIN NEW_PLUGIN [OUT_DIR]
#
# OLD_PLUGIN may also be a folder of pictures an earlier run rendered (OUT_DIR/old), so the
# old build need not be kept. Prints one line per case that differs (largest byte difference
# and how many bytes differ) and exits non-zero when any does.
#   QEL_BUILD_DIR  build folder for the host tool and the clip generator (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

old=$1
new=$2
out=${3:-out/compare}
build=${QEL_BUILD_DIR:-build}
host="$build/tools/ffglhost"
source scripts/xvfb.sh
qel_ensure_display
export FX_DEMO_CLOCK=1

mkdir -p "$out"
if [ ! -d "$out/clip_small" ]; then
  "$build/tools/make_clip" --out "$out/clip_small" --size 640x360 --frames 40 --fps 60 >/dev/null
  "$build/tools/make_clip" --out "$out/clip_large" --size 1280x720 --frames 48 --fps 60 >/dev/null
fi
cp tests/data/segment/cap12_f0950_400x300.png "$out/camera.png"

# name | clip | output size | frames | settings (option values as numbers); an instance that
# starts with "Person (AI)" makes it a piece a frame and keys from some 35th frame on.
cases=(
  "demo|clip_large|1280x720|40|--bpm 128 --set Cycle=0.2"
  "demo_inertia0|clip_large|1280x720|12|--bpm 128 --set Cycle=0.2 --set Inertia=0"
  "inertia2|clip_small|640x360|30|--set Cycle=0 --set Inertia=2"
  "inertia_large|clip_small|2560x1600|5|--set Cycle=0"
  "scale_full|clip_small|640x360|8|--set Cycle=0 --set Render_Scale=1"
  "scale_75|clip_small|640x360|8|--set Cycle=0 --set Render_Scale=2"
  "scale_50|clip_small|640x360|8|--set Cycle=0 --set Render_Scale=3"
  "motion|clip_small|640x360|20|--set Cycle=0 --set Motion_Mode=1"
  "motion_half|clip_small|640x360|20|--set Cycle=0 --set Motion_Mode=1 --set Motion=0.5 --set Motion_Sens=0.9"
  "studio3d|clip_small|640x360|8|--set Cycle=0 --set Studio_3D=1"
  "volume3d|clip_small|640x360|8|--set Cycle=0 --set Volume_3D=0.7 --set Studio_3D=0.4"
  "edge_off|clip_small|640x360|12|--set Cycle=0 --set Edge_Smooth=0"
  "luma|clip_small|640x360|8|--set Cycle=0 --set Mask_Source=1 --set Luma_Key=0.3"
  "person_ai|clip_small|640x360|48|--set Cycle=0 --set Mask_Source=2"
  "person_ai_camera|camera.png|400x300|45|--set Cycle=0 --set Mask_Source=2"
  "person_ai_camera_large|camera.png|1280x960|40|--set Mask_Source=2"
  "full_frame|clip_small|640x360|8|--set Cycle=0 --set Scope=0"
  "padded|clip_small|640x360|8|--set Cycle=0 --texture-size 1024x512"
  "mix_outline|clip_small|640x360|8|--set Cycle=0 --set Mix=0.5 --set Outline=0.03 --set Shadow=1"
  "debris_on|clip_small|640x360|8|--set Cycle=0 --set Material=1 --set Debris=1"
  "debris_late|clip_small|640x360|16|--set Cycle=0 --set-at 0.1:Material=1 --set-at 0.1:Debris=1"
  "motion_late|clip_small|640x360|16|--set Cycle=0 --set-at 0.1:Motion_Mode=1"
)
for i in 0 1 2 3 4 5 6 7; do cases+=("backdrop_$i|clip_small|640x360|6|--set Cycle=0 --set Backdrop=$i"); done
for i in 0 1 2 3 4 5 6; do cases+=("tint_$i|clip_small|640x360|6|--set Cycle=0 --set Tint=$i"); done

render_all() {  # plugin, folder
  local plugin=$1 dest=$2 row name clip size frames settings args
  rm -rf "$dest"
  for row in "${cases[@]}"; do
    IFS="|" read -r name clip size frames settings <<<"$row"
    read -r -a args <<<"$settings"
    "$host" render "$plugin" --input "$out/$clip" --out "$dest/$name" --size "$size" --frames "$frames" \
      --fps 60 "${args[@]}" >/dev/null
  done
}

if [ -d "$old" ]; then
  oldDir=$old
else
  oldDir="$out/old"
  render_all "$old" "$oldDir"
fi
render_all "$new" "$out/new"

# The same host tool writes both sets, so equal pixels give equal files.
bad=0 total=0
for row in "${cases[@]}"; do
  name=${row%%|*}
  differ=0 count=0
  for f in "$oldDir/$name"/*.png; do
    count=$((count + 1))
    cmp -s "$f" "$out/new/$name/$(basename "$f")" || differ=$((differ + 1))
  done
  total=$((total + count))
  if [ "$count" -eq 0 ] || [ "$differ" -gt 0 ]; then
    echo "$name: $differ of $count frames differ"
    bad=$((bad + 1))
  fi
done
echo "$total frames in ${#cases[@]} cases compared; $bad cases differ"
[ "$bad" -eq 0 ]
