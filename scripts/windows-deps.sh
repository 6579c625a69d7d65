#!/usr/bin/env bash
# Builds the libraries the Windows build links, as static 64-bit libraries made
# with the mingw-w64 cross compiler: GLEW (GLEW_STATIC) for the plugin and the
# host, and zlib, libpng and libjpeg for the host's stills. Debian ships no
# mingw builds of them, so each comes from Debian's own source package
# (apt-get source); nothing of it enters the repository. The result is a
# prefix with include/, lib/ and lib/cmake/glew/glew-config.cmake (the imported
# target GLEW::GLEW, carrying GLEW_STATIC).
# Usage: scripts/windows-deps.sh PREFIX
# Needs dpkg-dev (apt-get source unpacks with dpkg-source), cmake, ninja and
# the mingw-w64 toolchain; adds deb-src entries for Debian's archive when apt
# has none.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:?usage: windows-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
ar=$triple-ar
cflags=(-O2 -DNDEBUG)
jobs=${JOBS:-2}

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

log() { echo "windows-deps: $*" >&2; }

# apt-get source needs deb-src entries. They are derived once from the
# archive's binary entries (deb822 .sources files or one-line sources.list).
# (grep reads all of apt-cache's output: an early exit would fail the pipe.)
have_deb_src() { apt-cache showsrc zlib 2>/dev/null | grep '^Package: zlib' >/dev/null; }

ensure_deb_src() {
  have_deb_src && return 0
  local sources=/etc/apt/sources.list.d/morvanta-deb-src.sources
  local list=/etc/apt/sources.list.d/morvanta-deb-src.list
  if [[ ! -f $sources && ! -f $list ]]; then
    local tmp
    tmp=$(mktemp -d)
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      # Stanzas whose Types include deb and whose URIs are Debian's archive.
      awk 'BEGIN { RS = ""; FS = "\n" }
           {
             deb = 0; debian = 0
             for (i = 1; i <= NF; i++) {
               if ($i ~ /^Types:/ && (" " substr($i, 7) " ") ~ /[ \t]deb[ \t]/) deb = 1
               if ($i ~ /^URIs:/ && $i ~ /debian/) debian = 1
             }
             if (!deb || !debian) next
             for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
             print ""
           }' "$f" >>"$tmp/sources"
    done
    if [[ -f /etc/apt/sources.list ]]; then
      grep -E '^deb[[:space:]].*debian' /etc/apt/sources.list |
        sed -E 's/^deb[[:space:]]+/deb-src /' >"$tmp/list" || true
    fi
    if [[ ! -s $tmp/sources && ! -s $tmp/list ]]; then
      rm -rf "$tmp"
      log "found no Debian apt entry to derive deb-src entries from"
      return 1
    fi
    [[ -s $tmp/sources ]] && "${sudo_cmd[@]}" install -m 644 "$tmp/sources" "$sources"
    [[ -s $tmp/list ]] && "${sudo_cmd[@]}" install -m 644 "$tmp/list" "$list"
    rm -rf "$tmp"
    log "added deb-src entries for Debian's archive under /etc/apt/sources.list.d"
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  have_deb_src || {
    log "apt still knows no source packages"
    return 1
  }
}

# fetch PACKAGE: unpacks Debian's source package (patches applied) under
# $prefix/src and prints the directory. When the newest version cannot be had
# (a mirror may carry the security suite's binaries but not its sources), the
# other versions apt knows are tried, newest first.
fetch() {
  local package=$1 dir="$prefix/src/$1"
  local versions
  versions=$(apt-cache showsrc "$package" 2>/dev/null | awk '/^Version:/ { print $2 }' |
    sort -u -V -r)
  for pkgver in "$package" $(printf "$package=%s " $versions); do
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$pkgver" >"$dir/apt.log" 2>&1); then
      find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
      return 0
    fi
    log "apt-get source $pkgver: not to be had here ($(grep -m1 '^E:' "$dir/apt.log" ||
      tail -n1 "$dir/apt.log")); trying the next version"
  done
  return 1
}

# compile_archive ARCHIVE SRCDIR FILE... [-- FLAG...]: compiles the C files
# into a static library under $prefix/lib.
compile_archive() {
  local archive=$1 srcdir=$2
  shift 2
  local files=() flags=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    files+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift && flags=("$@")
  local objdir="$srcdir/.objects"
  mkdir -p "$objdir" "$prefix/lib"
  local objects=()
  for file in "${files[@]}"; do
    local object="$objdir/$(basename "${file%.c}").o"
    "$cc" "${cflags[@]}" "${flags[@]}" -c "$srcdir/$file" -o "$object"
    objects+=("$object")
  done
  rm -f "$prefix/lib/$archive"
  "$ar" rcs "$prefix/lib/$archive" "${objects[@]}"
}

build_glew() {
  local src
  src=$(fetch glew)
  mkdir -p "$prefix/include/GL" "$prefix/lib/cmake/glew"
  cp "$src/include/GL/glew.h" "$src/include/GL/wglew.h" "$prefix/include/GL/"
  compile_archive libglew32s.a "$src" src/glew.c -- -DGLEW_STATIC -DGLEW_NO_GLU -I"$src/include"
  local version
  version=$(basename "$src" | sed 's/^glew-//')
  cat >"$prefix/lib/cmake/glew/glew-config.cmake" <<EOF
# GLEW $version for 64-bit Windows, built statically from Debian's glew source
# by scripts/windows-deps.sh. Users compile with GLEW_STATIC and link opengl32.
get_filename_component(_glew_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET GLEW::GLEW)
  add_library(GLEW::GLEW STATIC IMPORTED)
  set_target_properties(GLEW::GLEW PROPERTIES
    IMPORTED_LOCATION "\${_glew_prefix}/lib/libglew32s.a"
    INTERFACE_INCLUDE_DIRECTORIES "\${_glew_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "GLEW_STATIC;GLEW_NO_GLU"
    INTERFACE_LINK_LIBRARIES "opengl32")
endif()
set(GLEW_VERSION "$version")
unset(_glew_prefix)
EOF
}

build_zlib() {
  local src
  src=$(fetch zlib)
  compile_archive libz.a "$src" adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c \
    gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
  mkdir -p "$prefix/include"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_png() {
  local src
  src=$(fetch libpng1.6)
  cp "$src/scripts/pnglibconf.h.prebuilt" "$src/pnglibconf.h"
  compile_archive libpng.a "$src" png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c \
    pngrio.c pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c \
    pngwutil.c -- -I"$prefix/include"
  cp "$src/png.h" "$src/pngconf.h" "$src/pnglibconf.h" "$prefix/include/"
}

build_jpeg() {
  local src
  src=$(fetch libjpeg-turbo)
  # Its own CMake build, cross-compiled; no SIMD (that needs nasm), no
  # TurboJPEG API, no tools.
  cmake -S "$src" -B "$src/.build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF >"$src/.configure.log" 2>&1 || {
    cat "$src/.configure.log" >&2
    return 1
  }
  cmake --build "$src/.build" -j "$jobs" --target jpeg-static >"$src/.build.log" 2>&1 || {
    tail -n 40 "$src/.build.log" >&2
    return 1
  }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$src/.build/libjpeg.a" "$prefix/lib/libjpeg.a"
  cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$src/.build/jconfig.h" \
    "$prefix/include/"
}

built_any=0
for lib in glew zlib png jpeg; do
  stamp="$prefix/.built-$lib"
  [[ -f $stamp ]] && continue
  [[ $built_any -eq 1 ]] || ensure_deb_src
  built_any=1
  log "building $lib"
  "build_$lib"
  rm -rf "$prefix/src"
  touch "$stamp"
done
