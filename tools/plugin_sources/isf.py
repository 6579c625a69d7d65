"""The ISF file: the effect as one ISF 2.0 file for ISF hosts, its header
(the table's inputs, the passes and their size expressions) and the program
in the portable GLSL every ISF host compiles.
"""

import json
import re

from .params import isf_input
from .source import FRAGMENT_SOURCE, SourceError, program_lines, project_version

ISF_OUTPUT = "isf/Morvanta.fs"

# Constants of the trail's sizing, as the plugin's frame uses them.
TRAIL_AREA_THRESHOLD = 2560 * 1440
TRAIL_TEXEL_BUDGET = 1105920
TRAIL_MAX_SIDE = 4096
SMEAR_THRESHOLD = 0.001

# Names the ISF file gives its pass targets; an ISF host declares them as images.
OUTPUT_WIDTH_TARGET = "fxOutputWidth"
OUTPUT_HEIGHT_TARGET = "fxOutputHeight"
TRAIL_TARGET = "fxTrailTarget"

# Functions a size expression may call: the ones every host's expression
# engine knows.
SIZE_FUNCTIONS = ("min", "max", "ceil", "sqrt")

ISF_MACROS = ("IMG_THIS_NORM_PIXEL", "IMG_THIS_PIXEL", "IMG_NORM_PIXEL", "IMG_PIXEL", "IMG_SIZE")
ISF_MACRO_ARITY = {"IMG_NORM_PIXEL": 2, "IMG_PIXEL": 2, "IMG_SIZE": 1, "IMG_THIS_PIXEL": 1,
                   "IMG_THIS_NORM_PIXEL": 1}
SIMPLE_ARGUMENT_RE = re.compile(r"^\s*([A-Za-z_][A-Za-z0-9_]*|[0-9.]+)\s*$")
MACRO_CALL_RE = re.compile(r"\b(" + "|".join(ISF_MACROS) + r")\s*\(([^()]*)\)")
# Words that GLSL ES 1.00 or desktop GLSL hosts reject, and constructs that
# only the plugin's GLSL 4.10 has. Images are read through the ISF macros only.
FORBIDDEN_CODE = [
    (re.compile(r"^\s*#"), "preprocessor lines (#version, #define): the host writes its own"),
    (re.compile(r"\b(texture|texture2D|textureSize|texelFetch|textureLod)\s*\("),
     "direct texture reads: read images through the ISF macros"),
    (re.compile(r"\bswitch\b"), "switch, which GLSL ES 1.00 lacks"),
    (re.compile(r"\b(out|inout|uniform|varying|attribute|in)\b(?=\s+[a-z]+[0-9]?\s+[A-Za-z_])"),
     "global in/out/uniform declarations: the host declares the interface"),
    (re.compile(r"\b(fxOut|maxUV)\b"), "the plugin's own interface names"),
    (re.compile(r"\b(half|fixed|input|output|sample|filter|cast|long|short|double|unsigned|"
                r"namespace|using|class|union|enum|typedef|template|this|packed|goto|inline|"
                r"noinline|volatile|public|static|extern|external|interface|superp|sizeof|"
                r"hvec[234]|dvec[234]|fvec[234]|sampler3DRect|sampler2DRect|asm)\b"),
     "a word reserved in GLSL ES"),
]


def check_portable(relpath, numbered_lines):
    """Rejects in the ISF program what some ISF hosts cannot compile."""
    for lineno, line in numbered_lines:
        if lineno is None:
            continue
        where = f"{relpath}:{lineno}"
        if "/*" in line:
            raise SourceError(f"{where}: block comments are not allowed after the header")
        code, _, comment = line.partition("//")
        for macro in ISF_MACROS:
            if macro in comment:
                raise SourceError(f"{where}: {macro} in a comment; some hosts expand macros "
                                  f"inside comments")
        for pattern, why in FORBIDDEN_CODE:
            if pattern.search(code):
                raise SourceError(f"{where}: not portable: {why}")
        for macro in ISF_MACROS:
            if re.search(r"\b" + macro + r"\b", code):
                calls = [m for m in MACRO_CALL_RE.finditer(code) if m.group(1) == macro]
                if not calls:
                    raise SourceError(f"{where}: {macro} with nested parentheses in its "
                                      f"arguments; pass a variable")
                for call in calls:
                    args = call.group(2).split(",")
                    if len(args) != ISF_MACRO_ARITY[macro] or not all(
                            SIMPLE_ARGUMENT_RE.match(a) for a in args):
                        raise SourceError(f"{where}: {macro} takes {ISF_MACRO_ARITY[macro]} "
                                          f"plain identifiers or literals")



def floor_expr(value):
    # floor is not among the functions every engine has; floor(x) = -ceil(-x).
    return f"(0-ceil(0-({value})))"


def clamp_expr(value, high):
    return f"max(0,min({high},{value}))"


def step_above_expr(value):
    """1 when an integer-valued or small-range value is above 0, else 0."""
    return f"min(1,max(0,ceil({value})))"


def trail_size_exprs():
    """The trail target's WIDTH and HEIGHT as expressions of the output's size
    and the inputs: the window rectangle widened to whole pixels and clipped to
    the output, and the trail's texels by the texel budget, or one texel when
    the frame takes no trail (window not above the threshold, no smear, no echo)."""
    def side(size, centre, extent):
        low = floor_expr(f"(${centre}-${extent}*0.5)*{size}")
        high = f"ceil((${centre}+${extent}*0.5)*{size})"
        span = f"({clamp_expr(high, size)}-{clamp_expr(low, size)})"
        return f"($fullFrame*{size}+(1-$fullFrame)*{span})"

    across = side("$WIDTH", "windowX", "windowWidth")
    up = side("$HEIGHT", "windowY", "windowHeight")
    area = f"({across}*{up})"
    scale = f"sqrt({TRAIL_TEXEL_BUDGET}/max(1,{area}))"
    on = (f"{step_above_expr(f'{area}-{TRAIL_AREA_THRESHOLD}')}"
          f"*{step_above_expr(f'$echoSmear-{SMEAR_THRESHOLD}')}"
          f"*{step_above_expr('$echoAmount')}")

    def texels(span):
        return f"1+{on}*(max(1,min({TRAIL_MAX_SIDE},ceil({span}*{scale})))-1)"

    return texels(across), texels(up)


def isf_passes():
    width, height = trail_size_exprs()
    return [
        {"TARGET": OUTPUT_WIDTH_TARGET, "FLOAT": True, "WIDTH": "$WIDTH", "HEIGHT": "1"},
        {"TARGET": OUTPUT_HEIGHT_TARGET, "FLOAT": True, "WIDTH": "1", "HEIGHT": "$HEIGHT"},
        {"TARGET": TRAIL_TARGET, "FLOAT": True, "WIDTH": width, "HEIGHT": height},
        {},
    ]


def isf_header_text(header, inputs, version):
    def dump(value):
        return json.dumps(value, ensure_ascii=False)

    image = {"NAME": "inputImage", "TYPE": "image", "LABEL": "Image"}
    lines = ["/*{"]
    top = [("DESCRIPTION", header.get("DESCRIPTION", "")), ("CREDIT", header.get("CREDIT", "")),
           ("ISFVSN", "2"), ("VSN", version), ("CATEGORIES", header.get("CATEGORIES", []))]
    lines += [f"  {dump(key)}: {dump(value)}," for key, value in top]
    lines.append('  "INPUTS": [')
    rows = [image] + [isf_input(item) for item in inputs]
    lines += [f"    {dump(item)}{',' if n + 1 < len(rows) else ''}" for n, item in enumerate(rows)]
    lines.append("  ],")
    lines.append('  "PASSES": [')
    passes = isf_passes()
    lines += [f"    {dump(item)}{',' if n + 1 < len(passes) else ''}"
              for n, item in enumerate(passes)]
    lines.append("  ]")
    lines.append("}*/")
    text = "\n".join(lines)
    if "*/" in text[2:-2]:
        raise SourceError("the ISF header would contain */")
    return text


def isf_text(header, inputs, sections, note):
    numbered = program_lines(sections, "isf")
    check_portable(FRAGMENT_SOURCE, numbered)
    body = [line for _, line in numbered]
    return "\n".join([isf_header_text(header, inputs, project_version()), note, ""] + body) + "\n"

