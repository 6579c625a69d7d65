#!/usr/bin/env bash
# Writes docs/obs-follow-strip.png: the OBS filter following a face walking
# across a clip, from a real run in libobs (bench/ObsStrip.cpp), the camera
# picture above and the filter's output below.
# Usage: scripts/obs-follow-strip.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target morvanta-obs-strip
tests/obs/with-xvfb.sh "$build/bench/morvanta-obs-strip" docs/obs-follow-strip.png
