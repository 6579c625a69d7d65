#!/usr/bin/env bash
# Checks what Morvanta.dll asks of and offers to a Windows machine, from its PE
# headers (x86_64-w64-mingw32-objdump -p):
#  - a 64-bit image;
#  - it imports system DLLs only, so no compiler runtime (libstdc++, libgcc,
#    winpthread) or GLEW DLL has to be shipped beside it;
#  - it exports exactly plugMain and SetLogCallback, under those plain names.
# Given a program (.exe), such as morvanta-render.exe, only the first two hold.
# Usage: check-dll.sh DLL|EXE     (exit 77, "skipped", when it or objdump is missing)
set -euo pipefail

dll=${1:?usage: check-dll.sh DLL}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null || { echo "skipped: $objdump is not installed"; exit 77; }
[[ -f $dll ]] || { echo "skipped: no $dll (build it with: make windows)"; exit 77; }

headers=$("$objdump" -p "$dll")
status=0

format=$(printf '%s\n' "$headers" | sed -n 's/.*file format \(.*\)$/\1/p' | head -n1)
if [[ $format != pei-x86-64 ]]; then
  echo "FAIL: $dll is '$format', not a 64-bit PE image (pei-x86-64)"
  status=1
fi

# Windows' own DLLs (names compared without case).
allowed='^(kernel32|user32|gdi32|opengl32|msvcrt|advapi32|shell32|ole32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | sort -u)
echo "imports: $(echo $imports)"
while read -r name; do
  [[ -z $name ]] && continue
  if ! [[ ${name,,} =~ $allowed ]]; then
    echo "FAIL: imports $name, which is not a system DLL"
    status=1
  fi
done <<<"$imports"

if [[ $dll == *.exe ]]; then
  [[ $status -eq 0 ]] && echo "ok: $dll"
  exit $status
fi

# The export name table: lines like "	[   0] plugMain" after its heading.
exports=$(printf '%s\n' "$headers" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
       table && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next }
       table && NF == 0 { table = 0 }' | sort)
echo "exports: $(echo $exports)"
if [[ $exports != $'SetLogCallback\nplugMain' ]]; then
  echo "FAIL: exports [$(echo $exports)], expected exactly plugMain and SetLogCallback"
  status=1
fi
[[ $status -eq 0 ]] && echo "ok: $dll"
exit $status
