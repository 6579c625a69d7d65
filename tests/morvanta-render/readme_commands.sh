#!/usr/bin/env bash
# Runs every morvanta-render command the README shows (lines and inline code
# that start with "build/morvanta-render"), as written, from a scratch copy of
# the project root laid out as `make demo` leaves it: the portrait in
# .cache/portrait/, the demo clip in out/, the build in build/. A command that
# fails is named with what it said.
# Usage: readme_commands.sh README BUILD_DIR PORTRAIT
set -euo pipefail

readme=$1
build=$(cd "$2" && pwd)
portrait=$3

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/.cache/portrait" "$root/out"
ln -s "$build" "$root/build"
cp "$portrait" "$root/.cache/portrait/astronaut.png"
# A short stand-in for the demo clip, with sound, as the demo's own is silent
# and four seconds long: the commands read it the same way.
ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i "testsrc=s=320x180:r=30:d=1" \
  -f lavfi -i "sine=d=1" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$root/out/demo.mp4"

mapfile -t commands < <(grep -o 'build/morvanta-render[^`]*' "$readme" |
  sed -e 's/[[:space:]]*#.*$//' -e 's/[[:space:]]*$//' | grep -v '^build/morvanta-render$' | sort -u)
if ((${#commands[@]} < 10)); then
  echo "readme_commands: only ${#commands[@]} commands found in $readme" >&2
  exit 1
fi
failed=0
for command in "${commands[@]}"; do
  if ! said=$(cd "$root" && eval "$command" 2>&1 >/dev/null); then
    echo "FAILED: $command" >&2
    echo "$said" >&2
    failed=1
  fi
done
echo "readme_commands: ${#commands[@]} commands run" >&2
exit $failed
