#!/usr/bin/env bash
# Cross-compiles the 64-bit Windows build with mingw-w64: Morvanta.dll, the
# host tools (morvanta-render.exe) and the Windows test host
# (morvanta-hostcheck.exe). Static GLEW, zlib, libpng and libjpeg are built
# first from Debian's source packages (scripts/windows-deps.sh), once per build
# directory.
# Usage: scripts/build-windows.sh [BUILD_DIR]     (default: build-windows)
#        scripts/build-windows.sh --check         (are the build tools installed?)
#        scripts/build-windows.sh --check-tests   (and wine64 and Xvfb, to test it?)
# Packages: scripts/install-deps.sh windows
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

tools=(x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump
  cmake ninja dpkg-source)
missing=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${1:-} == --check-tests ]]; then
  command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]] || missing+=(wine64)
  command -v Xvfb >/dev/null || missing+=(Xvfb)
fi
if [[ ${1:-} == --check || ${1:-} == --check-tests ]]; then
  [[ ${#missing[@]} -eq 0 ]] || echo "missing: ${missing[*]}"
  [[ ${#missing[@]} -eq 0 ]]
  exit
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "build-windows: missing ${missing[*]}; run scripts/install-deps.sh windows" >&2
  exit 1
fi

build=${1:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-2}

JOBS=$jobs "$root/scripts/windows-deps.sh" "$build/deps"

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DMORVANTA_WINDOWS_DEPS="$build/deps" \
    -DGLEW_DIR="$build/deps/lib/cmake/glew" \
    -DCMAKE_BUILD_TYPE=Release -DMORVANTA_WARNINGS_AS_ERRORS=ON \
    -DMORVANTA_BUILD_TESTS=OFF \
    -DMORVANTA_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"
echo "build-windows: $build/Morvanta.dll" >&2
