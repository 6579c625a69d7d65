#!/usr/bin/env bash
# Puts the demo portrait at DEST (default .cache/portrait/astronaut.png) and
# prints its path. The portrait is the NASA astronaut picture (public domain)
# that Debian's python3-skimage package ships as skimage/data/astronaut.png:
# the package file is downloaded and unpacked with dpkg-deb, never installed.
# When that fails (no apt, no network), a test picture with a face-like shape
# is drawn with ffmpeg instead, and a line on stderr says so.
# Usage: scripts/fetch-portrait.sh [DEST]
set -euo pipefail

dest=${1:-.cache/portrait/astronaut.png}
if [[ -s $dest ]]; then
  echo "$dest"
  exit 0
fi
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

download() {
  # As root, apt's download sandbox user cannot write into our private
  # directory; downloading as root is what it would fall back to anyway.
  local opts=()
  [[ $(id -u) -eq 0 ]] && opts=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get download -qq "${opts[@]}" python3-skimage) >/dev/null 2>&1
}

refresh_lists() {
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo -n)
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1
}

from_package() {
  command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || return 1
  # A machine whose package lists are missing or stale gets them refreshed once.
  download || { refresh_lists && download; } || return 1
  local deb
  deb=$(find "$work" -maxdepth 1 -name 'python3-skimage_*.deb' | head -n 1)
  [[ -n $deb ]] || return 1
  dpkg-deb -x "$deb" "$work/root" || return 1
  local png
  png=$(find "$work/root" -path '*/skimage/data/astronaut.png' | head -n 1)
  [[ -n $png ]] || return 1
  # A PNG file starts with these eight bytes.
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || return 1
  cp "$png" "$work/portrait.png"
}

generated() {
  # 512 x 512: a lit head with eyes and mouth over shoulders, on a dark
  # gradient, so that the face framing and the luminance key have something
  # to find.
  local head='lte(pow((X-256)/118,2)+pow((Y-215)/150,2),1)'
  local eyes='lte(pow(X-212,2)+pow(Y-190,2),150)+lte(pow(X-300,2)+pow(Y-190,2),150)'
  local mouth='lte(pow((X-256)/48,2)+pow((Y-290)/11,2),1)'
  local body='lte(pow((X-256)/230,2)+pow((Y-560)/190,2),1)'
  local shade="(1-0.35*hypot(X-220,Y-170)/260)"
  ffmpeg -hide_banner -nostdin -v error -f lavfi -i "color=c=black:s=512x512,format=rgb24" \
    -vf "geq=r='if($eyes+$mouth,40,if($head,230*$shade,if($body,70,20+Y/10)))':g='if($eyes+$mouth,25,if($head,180*$shade,if($body,80,24+Y/9)))':b='if($eyes+$mouth,30,if($head,150*$shade,if($body,110,40+Y/7)))'" \
    -frames:v 1 -y "$work/portrait.png"
}

if from_package; then
  :
else
  echo "fetch-portrait: python3-skimage's astronaut.png is not available; drawing a test picture" >&2
  generated
fi
mv "$work/portrait.png" "$dest"
echo "$dest"
