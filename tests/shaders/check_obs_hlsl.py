#!/usr/bin/env python3
"""The OBS effect file as Direct3D's HLSL: OBS's effect language is HLSL with
techniques, sampler_state blocks and its own spellings of a few types, which
OBS's Direct3D 11 renderer turns into plain HLSL for Microsoft's compiler.
This check makes the same plain HLSL and compiles each of the effect's entry
points with glslang's HLSL front end, which refuses GLSL's spellings (vec2,
mix, fract, texture()) and HLSL's reserved words (line, point, ...) as the
Direct3D compiler does. There is no Direct3D compiler on Linux, so this is
the closest check of the Windows path the build can make.

Usage: check_obs_hlsl.py GLSLANG_VALIDATOR EFFECT_FILE WORK_DIR
"""

import re
import subprocess
import sys
from pathlib import Path

ENTRY_POINTS = [("VSDefault", "vert"), ("PSMorvanta", "frag"), ("PSMorvantaTrail", "frag")]


def plain_hlsl(effect):
    """OBS's effect text without its techniques, as plain HLSL."""
    first_technique = effect.find("\ntechnique ")
    if first_technique < 0:
        raise SystemExit("FAIL: the effect has no technique")
    text = effect[:first_technique]
    text = re.sub(r"sampler_state\s+(\w+)\s*\{[^}]*\};", r"SamplerState \1;", text)
    text = re.sub(r"\btexture2d\b", "Texture2D", text)
    text = re.sub(r":\s*TARGET\b", ": SV_Target", text)
    text = re.sub(r":\s*POSITION\b", ": SV_Position", text)
    return text


def main():
    validator, effect_file, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    source = work / "morvanta.hlsl"
    source.write_text(plain_hlsl(effect_file.read_text(encoding="utf-8")), encoding="utf-8")
    failures = 0
    for entry, stage in ENTRY_POINTS:
        result = subprocess.run(
            [validator, "-D", "-V", "-e", entry, "-S", stage, "-o", str(work / f"{entry}.spv"),
             str(source)],
            capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            print(f"FAIL: {entry} ({stage}) does not compile as HLSL:\n{result.stdout}{result.stderr}")
            failures += 1
        else:
            print(f"ok: {entry} compiles as HLSL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
