#!/usr/bin/env bash
# Builds the release archives of one build tree with cpack, unpacks each and
# checks what it holds: one folder named like the archive, with exactly the
# files a user gets.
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
fail() {
  echo "FAIL: $*"
  status=1
}

# check_archive FILE FOLDER EXPECTED_FILES...: unpacks FILE and compares its
# listing with FOLDER/EXPECTED_FILES.
check_archive() {
  local file=$1 folder=$2
  local archive=$work/packages/$file
  shift 2
  if [[ ! -f $archive ]]; then
    fail "cpack made no $file (made: $(ls "$work/packages" | grep -v _CPack | tr '\n' ' '))"
    return
  fi
  local into=$work/unpacked/$folder
  mkdir -p "$into"
  (cd "$into" && cmake -E tar xf "$archive")
  local want got
  want=$(printf "$folder/%s\n" "$@" | sort)
  got=$(cd "$into" && find . -type f | sed 's|^\./||' | sort)
  if [[ $want != "$got" ]]; then
    fail "$file holds [$(echo $got)], expected [$(echo $want)]"
    return
  fi
  cmp -s "$into/$folder/LICENSE" "$source_dir/LICENSE" || fail "$file: LICENSE is not the project's"
  cmp -s "$into/$folder/README.md" "$source_dir/README.md" || fail "$file: README.md is not the project's"
  echo "ok: $file holds $(echo "$@")"
}

case $kind in
  linux)
    name=Morvanta-$version-linux-x86_64
    check_archive "$name.tar.gz" "$name" LICENSE Morvanta.so README.md morvanta-render
    dir=$work/unpacked/$name/$name
    if [[ -d $dir ]]; then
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
    check_archive "$name.zip" "$name" LICENSE Morvanta.fs README.md
    if [[ -f $work/unpacked/$name/$name/Morvanta.fs ]]; then
      cmp -s "$work/unpacked/$name/$name/Morvanta.fs" "$source_dir/isf/Morvanta.fs" ||
        fail "the archive's Morvanta.fs is not isf/Morvanta.fs"
    fi
    ;;
  windows)
    name=Morvanta-$version-windows-x64
    check_archive "$name.zip" "$name" LICENSE Morvanta.dll README.md morvanta-render.exe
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
