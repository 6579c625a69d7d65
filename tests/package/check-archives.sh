#!/usr/bin/env bash
# Builds the release archives of one build tree with cpack, unpacks each and
# checks what it holds: one folder named like the archive, with exactly the
# files a user gets, and a README written for that archive which names them
# all; the Linux README's word on the systems its binaries run on is held
# against what the binaries need.
# Usage: check-archives.sh linux SOURCE_DIR BUILD_DIR WORK_DIR
#        check-archives.sh windows SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR
# The windows case exits 77 ("skipped") when the Windows build is missing; the
# environment's MORVANTA_WINDOWS_BUILD_DIR, when set, names that build. CPACK
# names the cpack to run (default: cpack on the PATH).
set -euo pipefail

kind=${1:?usage: check-archives.sh linux|windows SOURCE_DIR BUILD_DIR WORK_DIR}
source_dir=$(cd "${2:?}" && pwd)
build_dir=${3:?}
work=${4:?}
here=$(cd "$(dirname "$0")" && pwd)

version=$(sed -n 's/^project(Morvanta VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL: no version in CMakeLists.txt"; exit 1; }

if [[ $kind == windows ]]; then
  build_dir=${MORVANTA_WINDOWS_BUILD_DIR:-$build_dir}
fi
if [[ $kind == windows && ! -f $build_dir/Morvanta.dll ]]; then
  echo "skipped: no $build_dir/Morvanta.dll (build it with: make windows)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/packages" "$work/unpacked"
(cd "$build_dir" && "${CPACK:-cpack}" -B "$work/packages" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  echo "FAIL: cpack failed in $build_dir"
  exit 1
}

status=0
failures=0
fail() {
  echo "FAIL: $*"
  status=1
  failures=$((failures + 1))
}

# check_archive SUFFIX EXT FILES...: unpacks Morvanta-VERSION-SUFFIX.EXT and
# compares its listing with that folder holding FILES and what every archive
# carries: the user README written for it (packaging/README-SUFFIX.md, as
# README.md), the picture it shows (look.png) and LICENSE. The README must name
# every other file and show only pictures the archive holds.
check_archive() {
  local suffix=$1 ext=$2
  shift 2
  local folder=Morvanta-$version-$suffix
  local file=$folder.$ext
  local archive=$work/packages/$file
  if [[ ! -f $archive ]]; then
    fail "cpack made no $file (made: $(ls "$work/packages" | grep -v _CPack | tr '\n' ' '))"
    return
  fi
  local into=$work/unpacked/$folder
  mkdir -p "$into"
  (cd "$into" && cmake -E tar xf "$archive")
  local want got
  want=$(printf "$folder/%s\n" "$@" LICENSE README.md look.png | sort)
  got=$(cd "$into" && find . -type f | sed 's|^\./||' | sort)
  if [[ $want != "$got" ]]; then
    fail "$file holds [$(echo $got)], expected [$(echo $want)]"
    return
  fi
  local dir=$into/$folder before=$failures
  cmp -s "$dir/LICENSE" "$source_dir/LICENSE" || fail "$file: LICENSE is not the project's"
  cmp -s "$dir/README.md" "$source_dir/packaging/README-$suffix.md" ||
    fail "$file: README.md is not packaging/README-$suffix.md"
  cmp -s "$dir/look.png" "$source_dir/docs/demo-framed.png" ||
    fail "$file: look.png is not docs/demo-framed.png"
  local name
  for name in "$@" LICENSE look.png; do
    grep -qF "\`$name\`" "$dir/README.md" || fail "$file: README.md does not name \`$name\`"
  done
  # Every picture the README shows travels with it.
  local picture
  while read -r picture; do
    [[ -f $dir/$picture ]] || fail "$file: README.md shows $picture, which the archive lacks"
  done < <(grep -o '!\[[^]]*\]([^)]*)' "$dir/README.md" | sed 's/.*](\(.*\))/\1/')
  [[ $failures -gt $before ]] || echo "ok: $file holds $(echo "$@") with its README, look.png and LICENSE"
}

# highest_version PREFIX FILE...: the highest PREFIX_x.y symbol version the
# files' dynamic symbols need (GLIBC, GLIBCXX).
highest_version() {
  local prefix=$1
  shift
  objdump -T "$@" | grep -o "\b${prefix}_[0-9][0-9.]*" | sed "s/^${prefix}_//" | sort -uV | tail -n 1
}

# version_le A B: whether version A is at most B.
version_le() {
  [[ $(printf '%s\n%s\n' "$1" "$2" | sort -V | sed -n 1p) == "$1" ]]
}

# check_linux_systems DIR: the Linux README's word on where the binaries run
# against what they need: the glibc they were built with and the glibc and
# libstdc++ symbol versions they need, and a Debian package named in its
# install line for every library they link (glibc's and the compiler's own
# aside, which the versions cover).
check_linux_systems() {
  local dir=$1 readme=$1/README.md
  local binaries=("$dir/Morvanta.so" "$dir/morvanta-render")
  local built stated_glibc stated_cxx needed
  built=$(getconf GNU_LIBC_VERSION | sed 's/^glibc //')
  grep -qF "glibc $built)" "$readme" ||
    fail "the Linux README does not say it was built with glibc $built (this system's)"
  stated_glibc=$(sed -n 's/.*glibc \([0-9.]*\) or newer.*/\1/p' "$readme" | sed -n 1p)
  stated_cxx=$(sed -n 's/.*GLIBCXX_\([0-9.]*\).*/\1/p' "$readme" | sed -n 1p)
  needed=$(highest_version GLIBC "${binaries[@]}")
  if [[ -z $stated_glibc ]] || ! version_le "$needed" "$stated_glibc"; then
    fail "the binaries need glibc $needed; the Linux README says \"glibc ${stated_glibc:-?} or newer\""
  fi
  needed=$(highest_version GLIBCXX "${binaries[@]}")
  if [[ -z $stated_cxx ]] || ! version_le "$needed" "$stated_cxx"; then
    fail "the binaries need GLIBCXX_$needed; the Linux README says GLIBCXX_${stated_cxx:-?}"
  fi
  local install_line
  install_line=$(grep -m1 'apt install' "$readme")
  if ! command -v dpkg >/dev/null; then
    echo "note: no dpkg here; the README's package list is not checked"
    return
  fi
  local soname path package
  for soname in $(readelf -d "${binaries[@]}" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' |
    sort -u); do
    path=$(ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ && !found {print $NF; found = 1}')
    package=
    if [[ -n $path ]]; then
      # dpkg knows a file by the path its package installs it at: /lib or
      # /usr/lib, whichever the link resolves to.
      package=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
        true)
      package=${package%%:*}
    fi
    if [[ -z $package ]]; then
      fail "$soname: no Debian package here holds it"
      continue
    fi
    case $package in
      libc6 | libgcc-s1 | libstdc++6) continue ;;
    esac
    grep -qw -- "$package" <<<"$install_line" ||
      fail "the Linux README's install line lacks $package (for $soname)"
  done
}

case $kind in
  linux)
    name=Morvanta-$version-linux-x86_64
    check_archive linux-x86_64 tar.gz Morvanta.so morvanta-render
    dir=$work/unpacked/$name/$name
    if [[ -d $dir ]]; then
      check_linux_systems "$dir"
      [[ -x $dir/morvanta-render ]] || fail "morvanta-render is not executable"
      headers=$(readelf -h "$dir/Morvanta.so" 2>&1) || true
      grep -q 'Class:.*ELF64' <<<"$headers" && grep -q 'Type:.*DYN' <<<"$headers" &&
        grep -q 'Machine:.*X86-64' <<<"$headers" ||
        fail "Morvanta.so is not an x86-64 shared object: $headers"
      nm -D --defined-only "$dir/Morvanta.so" | grep -qw plugMain || fail "Morvanta.so exports no plugMain"
      # The tool finds the plugin beside itself, as a user unpacks it.
      "$dir/morvanta-render" --list-params >"$work/params.txt" 2>&1 ||
        fail "the unpacked morvanta-render cannot list the plugin's parameters: $(cat "$work/params.txt")"
    fi
    name=Morvanta-$version-isf
    check_archive isf zip Morvanta.fs
    if [[ -f $work/unpacked/$name/$name/Morvanta.fs ]]; then
      cmp -s "$work/unpacked/$name/$name/Morvanta.fs" "$source_dir/isf/Morvanta.fs" ||
        fail "the archive's Morvanta.fs is not isf/Morvanta.fs"
    fi
    ;;
  windows)
    name=Morvanta-$version-windows-x64
    check_archive windows-x64 zip Morvanta.dll morvanta-render.exe
    dir=$work/unpacked/$name/$name
    if [[ -d $dir ]]; then
      # What the DLL and the tool import and export, as the Windows tests check
      # the build itself.
      for binary in Morvanta.dll morvanta-render.exe; do
        "$source_dir/tests/windows/check-dll.sh" "$dir/$binary" || fail "$binary: see above"
      done
    fi
    ;;
  *)
    echo "usage: check-archives.sh linux|windows SOURCE_DIR BUILD_DIR WORK_DIR" >&2
    exit 2
    ;;
esac
exit $status
