#!/usr/bin/env python3
"""Checks the generated ISF file offline, as ISF hosts will see it:

  - its header: ISF 2, the image input inputImage first, then the parameter
    table's inputs (as the generator reads the table); the passes and their
    float targets;
  - its program compiles as GLSL ES 1.00 (WebGL hosts) and as desktop GLSL 1.10
    behind the prelude such a host writes (glslangValidator);
  - its size expressions use only arithmetic, min, max, ceil and sqrt, and give
    the trail sizes the plugin's frame uses, on a table of windows.

Usage: check_isf.py ROOT [GLSLANG_VALIDATOR]
"""

import json
import math
import re
import subprocess
import sys
import tempfile
from pathlib import Path

GLSL_TYPES = {"float": "float", "bool": "bool", "color": "vec4", "image": "sampler2D"}

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


def header_of(text):
    start = text.index("/*")
    end = text.index("*/")
    return json.loads(text[start + 2:end]), text[end + 2:]


def table_inputs(root):
    """The parameter table's rows as ISF inputs, read by the generator."""
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(root / "tools"))
    from plugin_sources import params
    return [params.isf_input(item) for item in params.read_inputs()]


def check_header(isf, expected_inputs):
    if isf.get("ISFVSN") != "2":
        fail(f"ISFVSN is {isf.get('ISFVSN')!r}, not \"2\"")
    for key in ("DESCRIPTION", "CREDIT", "CATEGORIES", "VSN"):
        if not isf.get(key):
            fail(f"the header has no {key}")
    inputs = isf.get("INPUTS", [])
    if not inputs or inputs[0].get("NAME") != "inputImage" or inputs[0].get("TYPE") != "image":
        fail("the first input is not the image input inputImage")
    if inputs[1:] != expected_inputs:
        fail("the inputs after inputImage differ from the parameter table's")
    passes = isf.get("PASSES", [])
    if len(passes) != 4 or passes[-1] != {}:
        fail(f"expected three target passes and the output pass, got {passes}")
    for item in passes[:-1]:
        if item.get("FLOAT") is not True or not item.get("TARGET"):
            fail(f"pass {item.get('TARGET')} is not a FLOAT target")
    return inputs, passes


def host_prelude(version, inputs, passes):
    lines = [f"#version {version}"]
    if version == "100":
        lines += ["precision highp float;", "precision highp int;"]
    lines += ["uniform int PASSINDEX;", "uniform vec2 RENDERSIZE;", "uniform float TIME;",
              "varying vec2 isf_FragNormCoord;"]
    images = [item["NAME"] for item in inputs if item["TYPE"] == "image"]
    images += [item["TARGET"] for item in passes if item.get("TARGET")]
    for item in inputs:
        lines.append(f"uniform {GLSL_TYPES[item['TYPE']]} {item['NAME']};")
    for name in images[1:]:
        lines.append(f"uniform sampler2D {name};")
    # Only the types matter here: the sizes stand in as RENDERSIZE.
    lines += [
        "#define IMG_NORM_PIXEL(img, uv) texture2D(img, uv)",
        "#define IMG_PIXEL(img, uv) texture2D(img, (uv) / RENDERSIZE)",
        "#define IMG_SIZE(img) RENDERSIZE",
    ]
    return "\n".join(lines) + "\n"


def compile_errors(glslang, version, inputs, passes, body):
    """What glslang says against the program as a host builds it, or None.
    Linked (-l), not only compiled: a text without main() compiles, and
    fails only in the host's link."""
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "isf.frag"
        path.write_text(host_prelude(version, inputs, passes) + body)
        run = subprocess.run([glslang, "-l", str(path)], capture_output=True, text=True)
        return None if run.returncode == 0 else run.stdout + run.stderr


def check_compiles(glslang, inputs, passes, body):
    for version in ("100", "110"):
        errors = compile_errors(glslang, version, inputs, passes, body)
        if errors is not None:
            fail(f"the program does not compile as GLSL {version}:\n{errors}")
        else:
            print(f"ok: compiles as GLSL {version}")
    # The check itself: the same program with its entry point renamed is refused.
    without_main = re.sub(r"\bvoid\s+main\s*\(", "void notMain(", body)
    if without_main == body:
        fail("the program has no main()")
    elif compile_errors(glslang, "100", inputs, passes, without_main) is None:
        fail("the program without main() was accepted: the check does not link")
    else:
        print("ok: a program without main() is refused")


ALLOWED_WORDS = {"min", "max", "ceil", "sqrt"}


def evaluate(expression, values):
    """Evaluates a size expression with only + - * / ( ) numbers, $names and
    the allowed functions, refusing anything else."""
    words = set(re.findall(r"(?<![$\w])[A-Za-z_]\w*", expression))
    if not words <= ALLOWED_WORDS:
        raise ValueError(f"functions other than {sorted(ALLOWED_WORDS)}: {sorted(words - ALLOWED_WORDS)}")
    if re.search(r"[^\w$+\-*/(). ,]", expression):
        raise ValueError("characters other than arithmetic")

    def value(match):
        return repr(float(values[match.group(1)]))

    text = re.sub(r"\$(\w+)", value, expression)
    return eval(text, {"__builtins__": {}},  # noqa: S307 - checked above
                {"min": min, "max": max, "ceil": math.ceil, "sqrt": math.sqrt})


# Output size, window (fullFrame, x, y, width, height), smear, amount -> J x K.
# One texel when the frame takes no trail.
TRAIL_CASES = [
    ((3840, 2160), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1403, 789)),
    ((2560, 1600), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1331, 832)),
    ((2560, 1440), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1, 1)),   # exactly the threshold
    ((2561, 1440), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1403, 789)),
    ((4096, 4096), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1052, 1052)),
    ((16384, 256), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (4096, 132)),
    ((3840, 2160), (1, 0.5, 0.5, 0.6, 0.45), 0.001, 1.0, (1, 1)),  # smear at the threshold
    ((3840, 2160), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 0.0, (1, 1)),   # no echo
    ((3840, 2160), (0, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1, 1)),   # 2304 x 972 window
    ((7680, 4320), (0, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1620, 684)),  # 4608 x 1944
    ((7680, 4320), (0, 1.0, 0.5, 0.5, 1.0), 0.45, 1.0, (702, 1578)),  # clipped: 1920 x 4320
    ((1920, 1080), (1, 0.5, 0.5, 0.6, 0.45), 0.45, 1.0, (1, 1)),
]


def expected_window_trail(size, window):
    """The plugin's arithmetic for a window's trail size, in double precision
    on the stored values (the expression engines' precision)."""
    full, x, y, w, h = window
    W, H = size
    if full:
        return W, H
    x0 = min(max(math.floor((x - w * 0.5) * W), 0), W)
    x1 = min(max(math.ceil((x + w * 0.5) * W), 0), W)
    y0 = min(max(math.floor((y - h * 0.5) * H), 0), H)
    y1 = min(max(math.ceil((y + h * 0.5) * H), 0), H)
    return x1 - x0, y1 - y0


def check_sizes(passes):
    trail = passes[2]
    for item in passes[:2]:
        for key in ("WIDTH", "HEIGHT"):
            if item[key] not in ("$WIDTH", "$HEIGHT", "1"):
                fail(f"{item['TARGET']} {key} is {item[key]!r}")
    before = len(failures)
    for size, window, smear, amount, want in TRAIL_CASES:
        full, x, y, w, h = window
        values = {"WIDTH": size[0], "HEIGHT": size[1], "fullFrame": full, "windowX": x,
                  "windowY": y, "windowWidth": w, "windowHeight": h, "echoSmear": smear,
                  "echoAmount": amount}
        try:
            got = (evaluate(trail["WIDTH"], values), evaluate(trail["HEIGHT"], values))
        except (ValueError, SyntaxError, KeyError) as err:
            fail(f"the trail size expressions cannot be evaluated: {err}")
            return
        case = f"{size[0]}x{size[1]} window {window} smear {smear} amount {amount}"
        if got != want:
            fail(f"{case}: trail {got}, expected {want}")
        elif want != (1, 1):
            # The same sizing as the plugin's trail pass for the window it gets.
            span = expected_window_trail(size, window)
            s = math.sqrt(1105920 / (span[0] * span[1]))
            plugin = tuple(max(1, min(4096, math.ceil(v * s))) for v in span)
            if plugin != want:
                fail(f"{case}: the table's {want} is not the plugin's {plugin}")
    if len(failures) == before:
        print(f"ok: trail sizes for {len(TRAIL_CASES)} windows")


def main():
    root = Path(sys.argv[1])
    glslang = sys.argv[2] if len(sys.argv) > 2 else None
    text = (root / "isf/Morvanta.fs").read_text()
    isf, body = header_of(text)
    inputs, passes = check_header(isf, table_inputs(root))
    if len(passes) == 4:
        check_sizes(passes)
    if glslang:
        check_compiles(glslang, inputs, passes, body)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
