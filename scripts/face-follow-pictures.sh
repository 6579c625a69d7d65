#!/usr/bin/env bash
# Makes docs/face-following.md's before/after pair for --follow-face: a clip in which the
# test portrait drifts across a textured background, rendered with the
# effect's face window where it is set (before) and following the face
# (after); one frame of each goes to docs/.
# Usage: scripts/face-follow-pictures.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -nostdin -v error -y \
  -f lavfi -i "color=c=gray:s=640x360:r=30,geq=lum='128+50*sin(X/6)*cos(Y/9)+30*sin((X+Y)/29)':cb=128:cr=128" \
  -framerate 30 -loop 1 -i "$root/tests/data/astronaut-256.png" \
  -filter_complex "[1:v]scale=220:220[p];[0:v][p]overlay=x='30+120*t':y='110-40*t',format=yuv420p" \
  -frames:v 90 -c:v libx264 -crf 12 "$work/clip.mp4"

"$build/morvanta-render" "$work/clip.mp4" -o "$work/before.mp4" --crf 12
"$build/morvanta-render" "$work/clip.mp4" -o "$work/after.mp4" --crf 12 --follow-face

# Frame 75: the portrait is well left of where it started.
for take in before after; do
  ffmpeg -hide_banner -nostdin -v error -y -i "$work/$take.mp4" -vf "select=eq(n\,75)" \
    -frames:v 1 "$root/docs/face-follow-$take.png"
done
echo "docs/face-follow-before.png docs/face-follow-after.png"
