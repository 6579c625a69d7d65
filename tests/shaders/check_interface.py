#!/usr/bin/env python3
"""Links one generated program offline with glslangValidator and compares its
active interface with the one the plugin's passes rely on: which uniforms the
program reads, with which GLSL types, and the vertex inputs and fragment output.

Usage: check_interface.py GLSLANG_VALIDATOR GENERATED_DIR main|trail [NAME=VALUE]

NAME=VALUE is defined for the compile: the plugin compiles the main text once
per echo path with FX_ECHO_PATH defined. glslang keeps a path's uniforms
active even where the path's number turns its code off (it does not inline),
so every path shows the text's whole interface here; the driver's view per
path is checked by the GPU tests.
"""

import subprocess
import sys
from pathlib import Path

# glslang's reflection reports OpenGL type enums.
GL_TYPES = {
    "1406": "float",
    "8b50": "vec2",
    "8b52": "vec4",
    "8b56": "bool",
    "8b5e": "sampler2D",
}

# Every parameter uniform with its type, and whether the trail program reads it.
PARAMETERS = [
    ("echoX", "float", True),
    ("echoY", "float", True),
    ("echoScale", "float", True),
    ("echoStretch", "float", True),
    ("echoSmear", "float", True),
    ("echoColor", "vec4", False),
    ("echoAmount", "float", False),
    ("echoThreshold", "float", True),
    ("echoBehind", "float", False),
    ("echoDither", "float", True),
    ("faceX", "float", True),
    ("faceY", "float", True),
    ("faceSize", "float", True),
    ("faceAnchor", "float", True),
    ("flipFace", "bool", True),
    ("faceColor", "vec4", False),
    ("highlightColor", "vec4", False),
    ("shadowColor", "vec4", False),
    ("contrast", "float", True),
    ("brightness", "float", True),
    ("blackCut", "float", True),
    ("originalColor", "float", False),
    ("fullFrame", "bool", True),
    ("windowX", "float", True),
    ("windowY", "float", True),
    ("windowWidth", "float", True),
    ("windowHeight", "float", True),
    ("edgeSoftness", "float", False),
    ("showFrame", "bool", False),
    ("frameColor", "vec4", False),
    ("frameThickness", "float", False),
    ("framePadX", "float", False),
    ("framePadY", "float", False),
    ("blackBackground", "bool", False),
]

PRELUDE = {"inputImage": "sampler2D", "maxUV": "vec2", "RENDERSIZE": "vec2"}

EXPECTED_UNIFORMS = {
    # The main text reads every one of its 40 uniforms.
    "main": {
        **PRELUDE,
        **{name: kind for name, kind, _ in PARAMETERS},
        "fxEchoTex": "sampler2D",
        "fxEchoMap": "vec4",
        "fxEchoSize": "vec4",
    },
    # The trail program declares all 34 parameters but reads only 20 of them.
    "trail": {
        **PRELUDE,
        **{name: kind for name, kind, trail in PARAMETERS if trail},
        "fxRect": "vec4",
    },
}
EXPECTED_INPUTS = {"vPosition": "vec4", "vUV": "vec2"}
EXPECTED_OUTPUTS = {"fxOut": "vec4"}


def reflection(validator, vert, frag, defines):
    run = subprocess.run([validator, "-l", "-q", *[f"-D{d}" for d in defines], str(vert),
                          str(frag)],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"glslangValidator failed to link {vert.name} + {frag.name}:\n"
                 f"{run.stdout}{run.stderr}")
    tables, current = {}, None
    for line in run.stdout.splitlines():
        if line.endswith("reflection:"):
            current = tables.setdefault(line[:-len(" reflection:")], {})
        elif current is not None and ": offset" in line:
            name, rest = line.split(": offset", 1)
            code = rest.split("type ", 1)[1].split(",", 1)[0]
            current[name] = GL_TYPES.get(code, "GL type 0x" + code)
    return tables


def compare(what, expected, actual):
    problems = []
    for name in sorted(expected.keys() - actual.keys()):
        problems.append(f"{what}: {name} ({expected[name]}) is not active")
    for name in sorted(actual.keys() - expected.keys()):
        problems.append(f"{what}: {name} ({actual[name]}) is active but should not be")
    for name in sorted(expected.keys() & actual.keys()):
        if expected[name] != actual[name]:
            problems.append(f"{what}: {name} is {actual[name]}, expected {expected[name]}")
    return problems


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[3] not in EXPECTED_UNIFORMS:
        sys.exit(__doc__)
    validator, directory, program = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    tables = reflection(validator, directory / f"{program}.vert", directory / f"{program}.frag",
                        sys.argv[4:])
    problems = compare("uniform", EXPECTED_UNIFORMS[program], tables.get("Uniform", {}))
    problems += compare("vertex input", EXPECTED_INPUTS, tables.get("Pipeline input", {}))
    problems += compare("fragment output", EXPECTED_OUTPUTS, tables.get("Pipeline output", {}))
    if problems:
        print(f"The {program} program's interface is not as the passes expect:")
        print("\n".join("  " + p for p in problems))
        return 1
    print(f"{program} program: {len(EXPECTED_UNIFORMS[program])} active uniforms as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
