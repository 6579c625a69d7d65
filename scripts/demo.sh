#!/usr/bin/env bash
# Renders the demo with the built tool and plugin, the portrait's face framed
# in the window (faceX 0.44, faceY 0.74: where the face is in the picture;
# faceSize 0.3), every other parameter at its default:
#   out/demo.png  1920 x 1080;
#   out/demo.mp4  4 s at 30 fps: echoX sweeps from -1 to 1 while the face
#                 slowly zooms in (faceSize from 0.3 to 0.26).
# The square portrait sits whole and undistorted in the 16:9 frame; the face
# sizes keep the window on the picture, never on the bars beside it.
# The portrait comes from scripts/fetch-portrait.sh, cached in .cache/.
# Usage: scripts/demo.sh [BUILD_DIR]   (make demo installs, builds and runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
tool=$build/morvanta-render
if [[ ! -x $tool ]]; then
  echo "demo: $tool is not built; run 'make build' first" >&2
  exit 1
fi

portrait=$(scripts/fetch-portrait.sh .cache/portrait/astronaut.png)
mkdir -p out

echo "demo: out/demo.png" >&2
face=(--set faceX=0.44 --set faceY=0.74)
"$tool" "$portrait" -o out/demo.png --size 1920x1080 "${face[@]}" --set faceSize=0.3
echo "demo: out/demo.mp4" >&2
"$tool" "$portrait" -o out/demo.mp4 --size 1920x1080 --fps 30 --frames 120 "${face[@]}" \
  --animate echoX=-1:1 --animate faceSize=0.3:0.26
echo "demo: done: out/demo.png out/demo.mp4" >&2
