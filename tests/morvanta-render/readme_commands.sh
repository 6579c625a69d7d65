#!/usr/bin/env bash
# Holds the documentation (README.md and every page in docs/) to what it
# shows. Every relative link must resolve: the file or picture it names, and
# a page's #anchor one of that page's headings. Every morvanta-render command
# (lines and inline code that start with "build/morvanta-render") runs as
# written, from a scratch copy of the project root laid out as `make demo`
# leaves it: the portrait in .cache/portrait/, the demo clip in out/, the
# build in build/. A broken link or a command that fails is named, the command
# with what it said.
# Usage: readme_commands.sh PROJECT_ROOT BUILD_DIR PORTRAIT
set -euo pipefail

project=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
portrait=$3

pages=("$project/README.md" "$project"/docs/*.md)
failed=0

# Links, outside fenced code: [text](target) and ![text](target). An anchor
# is a heading's GitHub slug: lower case, punctuation dropped, spaces to
# hyphens.
python3 - "$project" "${pages[@]}" <<'EOF' || failed=1
import os, re, sys

project, pages = sys.argv[1], sys.argv[2:]

def prose(path):
    fenced = False
    for line in open(path, encoding="utf-8"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield line

def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")

def anchors(path):
    return {slug(m.group(1)) for line in prose(path)
            for m in [re.match(r"#+ (.*)", line)] if m}

broken = 0
for page in pages:
    for line in prose(page):
        for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
            if re.match(r"[a-z]+:", target):
                continue  # a web address
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = os.path.relpath(page, project)
            if not os.path.exists(file):
                print(f"BROKEN LINK in {where}: ({target}): no file {os.path.relpath(file, project)}",
                      file=sys.stderr)
                broken += 1
            elif anchor and (not file.endswith(".md") or anchor not in anchors(file)):
                print(f"BROKEN LINK in {where}: ({target}): "
                      f"{os.path.relpath(file, project)} has no heading #{anchor}", file=sys.stderr)
                broken += 1
sys.exit(1 if broken else 0)
EOF

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/.cache/portrait" "$root/out"
ln -s "$build" "$root/build"
cp "$portrait" "$root/.cache/portrait/astronaut.png"
# A short stand-in for the demo clip, with sound, as the demo's own is silent
# and four seconds long: the commands read it the same way.
ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i "testsrc=s=320x180:r=30:d=1" \
  -f lavfi -i "sine=d=1" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$root/out/demo.mp4"

mapfile -t commands < <(grep -ho 'build/morvanta-render[^`]*' "${pages[@]}" |
  sed -e 's/[[:space:]]*#.*$//' -e 's/[[:space:]]*$//' | grep -v '^build/morvanta-render$' | sort -u)
if ((${#commands[@]} < 10)); then
  echo "readme_commands: only ${#commands[@]} commands found in ${pages[*]}" >&2
  exit 1
fi
for command in "${commands[@]}"; do
  if ! said=$(cd "$root" && eval "$command" 2>&1 >/dev/null); then
    echo "FAILED: $command" >&2
    echo "$said" >&2
    failed=1
  fi
done
echo "readme_commands: ${#commands[@]} commands run from ${#pages[@]} pages" >&2
exit $failed
