#!/usr/bin/env bash
# Makes the OBS filter's per-user archive and the Debian package of a build
# tree with cpack, unpacks each as a user's machine would have it and loads
# the OBS module from there in real libobs (the OBS test program, under
# Xvfb); checks the package's files, its declared dependencies, that the
# installed morvanta-render finds the installed plugin, and runs lintian.
# Usage: check-obs-packages.sh SOURCE_DIR BUILD_DIR WORK_DIR OBS_TEST_PROGRAM
# CPACK names the cpack to run (default: cpack on the PATH).
set -euo pipefail

source_dir=$(cd "${1:?}" && pwd)
build_dir=${2:?}
work=${3:?}
obs_test=${4:?}

version=$(sed -n 's/^project(Morvanta VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL: no version in CMakeLists.txt"; exit 1; }
multiarch=x86_64-linux-gnu

rm -rf "$work"
mkdir -p "$work/packages"
for config in CPackConfigObs.cmake CPackConfigDeb.cmake; do
  (cd "$build_dir" && "${CPACK:-cpack}" --config "$config" -B "$work/packages" \
    >"$work/cpack-$config.log" 2>&1) || {
    cat "$work/cpack-$config.log"
    echo "FAIL: cpack --config $config failed in $build_dir"
    exit 1
  }
done

status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The pages that tell a user how to remove what they installed.
removal_docs=(README.md docs/obs.md packaging/README-obs-linux-x86_64.md)

# says_how_to_remove WHAT COMMAND: every removal page gives COMMAND as written
# (not a longer name that starts with it).
says_how_to_remove() {
  local what=$1 command=$2 page
  for page in "${removal_docs[@]}"; do
    grep -qP -- "\\Q$command\\E(?![\\w.-])" "$source_dir/$page" ||
      fail "$page does not say how to remove $what: \"$command\""
  done
}

# load_module NAME MODULE DATA: the filter module loaded from MODULE with its
# data folder DATA, as OBS loads a plugin, and a filter made and drawn.
load_module() {
  local name=$1 module=$2 data=$3
  if MORVANTA_OBS_MODULE=$module MORVANTA_OBS_DATA=$data \
    "$source_dir/tests/obs/with-xvfb.sh" "$obs_test" \
      --gtest_filter='ObsFilter.*:ObsSettings.Saved*:ObsFollow.Properties*:ObsFollow.FollowsAFace*' \
      >"$work/load-$name.log" 2>&1; then
    echo "ok: the $name module loads, draws and follows a face in libobs"
  else
    cat "$work/load-$name.log"
    fail "the $name module did not load or draw"
  fi
}

# --- the per-user archive -------------------------------------------------
archive=$work/packages/Morvanta-$version-obs-linux-x86_64.tar.gz
plugins=$work/home/.config/obs-studio/plugins
if [[ -f $archive ]]; then
  mkdir -p "$plugins"
  tar -xzf "$archive" -C "$plugins"
  want=$(printf '%s\n' morvanta-obs/LICENSE morvanta-obs/README.md morvanta-obs/look.png \
    morvanta-obs/bin/64bit/morvanta-obs.so morvanta-obs/data/morvanta.effect | sort)
  got=$(cd "$plugins" && find . -type f | sed 's|^\./||' | sort)
  [[ $want == "$got" ]] || fail "the OBS archive holds [$(echo $got)], expected [$(echo $want)]"
  # Its README is the one written for it and names every file the user gets.
  cmp -s "$plugins/morvanta-obs/README.md" "$source_dir/packaging/README-obs-linux-x86_64.md" ||
    fail "the OBS archive's README.md is not packaging/README-obs-linux-x86_64.md"
  for name in $got; do
    grep -qF "$(basename "$name")" "$plugins/morvanta-obs/README.md" ||
      fail "the OBS archive's README.md does not name $name"
  done
  # Removing it is deleting the one folder the archive unpacks to.
  top=$(tar -tzf "$archive" | sed 's|^\./||; s|/.*||' | sort -u)
  says_how_to_remove "the per-user archive" "rm -r ~/.config/obs-studio/plugins/$top"
  # Following links OpenCV: the README says what to install first.
  readelf -d "$plugins/morvanta-obs/bin/64bit/morvanta-obs.so" | grep -q 'libopencv_objdetect' ||
    fail "the OBS module does not link OpenCV's face detector"
  for needed in opencv-data libopencv-objdetect; do
    grep -qF "$needed" "$plugins/morvanta-obs/README.md" ||
      fail "the OBS archive's README.md does not say to install $needed"
  done
  cmp -s "$plugins/morvanta-obs/data/morvanta.effect" "$source_dir/obs/data/morvanta.effect" ||
    fail "the archive's effect file is not the committed one"
  # Where OBS Studio 29 on Linux looks for a user's plugin %module%:
  # ~/.config/obs-studio/plugins/%module%/bin/64bit and .../data.
  load_module archive "$plugins/morvanta-obs/bin/64bit/morvanta-obs.so" \
    "$plugins/morvanta-obs/data"
else
  fail "cpack made no $(basename "$archive")"
fi

# --- the Debian package ---------------------------------------------------
deb=$work/packages/morvanta_${version}_amd64.deb
root=$work/root
if [[ -f $deb ]]; then
  dpkg-deb -x "$deb" "$root"
  for file in usr/bin/morvanta-render \
    usr/lib/$multiarch/obs-plugins/morvanta-obs.so \
    usr/share/obs/obs-plugins/morvanta-obs/morvanta.effect \
    usr/share/morvanta/Morvanta.so usr/share/morvanta/Morvanta.fs \
    usr/share/doc/morvanta/copyright usr/share/doc/morvanta/changelog.gz \
    usr/share/man/man1/morvanta-render.1.gz; do
    [[ -e $root/$file ]] || fail "the package has no /$file"
  done
  says_how_to_remove "the Debian package" "sudo apt remove $(dpkg-deb -f "$deb" Package)"
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in ffmpeg opencv-data libobs0 libopencv-core libopencv-imgproc libopencv-objdetect \
    libglew libpng16; do
    [[ $depends == *"$package"* ]] || fail "the package does not depend on $package: $depends"
  done
  # OBS Studio 29 or later, as the README says: the libobs it was built against.
  if [[ $depends =~ libobs0\ \(\>=\ ([0-9]+)\) ]] && ((BASH_REMATCH[1] >= 29)); then
    echo "ok: the package asks for libobs ${BASH_REMATCH[1]} or later"
  else
    fail "the package does not ask for OBS 29 or later: $depends"
  fi
  # The manual page has every option --help lists, and man reads it without
  # a warning.
  manual=$root/usr/share/man/man1/morvanta-render.1.gz
  if [[ -f $manual ]]; then
    manual_text=$(MANWIDTH=100 man --warnings -l "$manual" 2>"$work/man-warnings.log")
    [[ -s $work/man-warnings.log ]] && fail "man warns about morvanta-render(1): $(cat "$work/man-warnings.log")"
    for option in $("$root/usr/bin/morvanta-render" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
      grep -qF -- "$option" <<<"$manual_text" || fail "morvanta-render(1) does not describe $option"
    done
  fi
  # OBS's system plugin folders on Debian, as libobs 29 adds them.
  load_module package "$root/usr/lib/$multiarch/obs-plugins/morvanta-obs.so" \
    "$root/usr/share/obs/obs-plugins/morvanta-obs"
  # The installed tool finds the installed plugin (through the link in
  # /usr/share/morvanta) and lists its parameters.
  if "$root/usr/bin/morvanta-render" --list-params >"$work/list-params.log" 2>&1 &&
    grep -q echoX "$work/list-params.log"; then
    echo "ok: /usr/bin/morvanta-render finds /usr/share/morvanta/Morvanta.so"
  else
    cat "$work/list-params.log"
    fail "the installed morvanta-render did not list the installed plugin's parameters"
  fi
  if command -v lintian >/dev/null; then
    if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
      echo "ok: lintian finds no error and no warning"
    else
      cat "$work/lintian.log"
      fail "lintian finds errors or warnings in $(basename "$deb")"
    fi
  else
    echo "note: lintian not installed; the package's lint is not checked"
  fi
else
  fail "cpack made no $(basename "$deb")"
fi

exit $status
