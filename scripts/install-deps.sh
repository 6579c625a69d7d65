#!/usr/bin/env bash
# Installs the Debian packages a build needs, only when some are missing.
# Usage: scripts/install-deps.sh [base] [windows] [sanitizers] [isf] [obs]
set -euo pipefail

declare -A SETS=(
  [base]="build-essential cmake ninja-build pkg-config python3 libglew-dev libegl-dev libgl-dev
          libegl-mesa0 libgl1-mesa-dri libgtest-dev googletest libbenchmark-dev libpng-dev libjpeg-dev
          glslang-tools ffmpeg
          libopencv-objdetect-dev libopencv-imgproc-dev opencv-data"
  [windows]="cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix wine64 xvfb
             libgl1 libglx-mesa0 libgl1-mesa-dri libxext6 libxrender1 libxi6 libxrandr2
             libxcursor1 libxinerama1 libxcomposite1 libxxf86vm1"
  [sanitizers]="clang libclang-rt-14-dev"
  [isf]="chromium"
  # The OBS Studio filter (libobs) and its tests in real libobs under Xvfb;
  # the test in the OBS Studio app, driven over its websocket from Debian's
  # Python; the Debian package's checks (dpkg-shlibdeps, lintian).
  [obs]="libobs-dev libx11-dev xvfb libgl1-mesa-dri libegl-mesa0 obs-studio python3-websocket
         dpkg-dev lintian"
)

wanted=()
for set in "${@:-base}"; do
  [[ -n "${SETS[$set]:-}" ]] || { echo "install-deps: unknown package set '$set'" >&2; exit 2; }
  for pkg in ${SETS[$set]}; do wanted+=("$pkg"); done
done

# The ISF check runs node and npm too. Debian's nodejs and npm only when no
# node or npm is installed at all: they conflict with one installed otherwise.
if [[ " $* " == *" isf "* ]]; then
  command -v node >/dev/null || wanted+=(nodejs)
  command -v npm >/dev/null || wanted+=(npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
