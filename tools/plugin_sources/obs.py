"""The OBS Studio filter's effect file: the shader source's sections
translated to OBS's effect language (HLSL spellings, techniques).
"""

import re

from .params import GLSL_TYPES
from .source import FRAGMENT_SOURCE, IDENTIFIER_RE, SourceError, program_lines

OBS_OUTPUT = "obs/data/morvanta.effect"

# GLSL spellings and their HLSL ones, as OBS's effect language writes them;
# OBS turns them back into GLSL for its OpenGL renderer and hands them to the
# HLSL compiler as they are for Direct3D 11.
HLSL_WORDS = {"vec2": "float2", "vec3": "float3", "vec4": "float4", "mix": "lerp",
              "fract": "frac", "sampler2D": "texture2d"}
# Names HLSL reserves that GLSL leaves free: a variable of the source with such
# a name gets a prefix.
HLSL_RESERVED = {"line", "point", "triangle", "lineadj", "triangleadj", "sample", "sampler",
                 "matrix", "vector", "string", "pass", "technique", "linear", "centroid",
                 "nointerpolation", "precise", "shared", "groupshared", "register",
                 "packoffset", "snorm", "unorm", "compile", "texture2d", "texture",
                 "half", "dword", "static", "extern", "cbuffer", "tbuffer", "image"}
# What the translation cannot carry over, so the generator refuses it rather
# than write an effect that fails in OBS or differs between its renderers.
HLSL_UNTRANSLATABLE = [
    (re.compile(r"^\s*#"), "preprocessor lines"),
    (re.compile(r"\bgl_[A-Za-z]+"), "GLSL built-in variables (gl_...)"),
    (re.compile(r"\b(mod|atan|inversesqrt|texture2D|textureSize|texelFetch|textureLod|"
                r"dFdx|dFdy|lessThan|lessThanEqual|greaterThan|greaterThanEqual|equal|"
                r"notEqual|matrixCompMult|outerProduct|transpose|inverse)\s*\("),
     "a GLSL function HLSL spells or computes differently"),
    (re.compile(r"\b([iub]vec[234]|dvec[234]|mat[234](x[234])?)\b"),
     "a vector or matrix type the translation does not carry"),
    (re.compile(r"^\s*(in|out|varying|attribute)\s+\w+\s+\w+\s*;"),
     "stage inputs and outputs: the effect's entry points are written by the generator"),
    (re.compile(r"\b(isf_FragNormCoord|fxOut|maxUV|PASSINDEX|IMG_PIXEL|IMG_SIZE|"
                r"IMG_THIS_PIXEL|IMG_THIS_NORM_PIXEL)\b"),
     "a name of the plugin's or the ISF host's interface the OBS effect does not have"),
]
CONST_RE = re.compile(r"^const\s+(int|float)\s+([A-Za-z_]\w*)\s*=\s*([-0-9.]+)\s*;\s*$")
WORD_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def call_arguments(code, start):
    """Answers (text inside the parentheses opening at code[start], index after
    the closing one), or None when they do not close on the line."""
    depth = 0
    for index in range(start, len(code)):
        if code[index] == "(":
            depth += 1
        elif code[index] == ")":
            depth -= 1
            if depth == 0:
                return code[start + 1:index], index + 1
    return None


def split_top_level(arguments):
    parts, depth, current = [], 0, ""
    for char in arguments:
        if char == "," and depth == 0:
            parts.append(current)
            current = ""
            continue
        depth += char == "("
        depth -= char == ")"
        current += char
    return parts + [current]


def hlsl_calls(where, code):
    """The image reads of a line of code: texture(tex, uv) and the ISF macro
    IMG_NORM_PIXEL(inputImage, uv) become OBS's Sample calls."""
    out = ""
    pos = 0
    read = re.compile(r"\b(texture|IMG_NORM_PIXEL)\s*\(")
    while True:
        found = read.search(code, pos)
        if not found:
            return out + code[pos:]
        parsed = call_arguments(code, found.end() - 1)
        if parsed is None:
            raise SourceError(f"{where}: {found.group(1)}( must close on its line for the "
                              f"OBS effect")
        inner, after = parsed
        args = split_top_level(inner)
        if len(args) != 2:
            raise SourceError(f"{where}: {found.group(1)} takes two arguments")
        image, uv = args[0].strip(), args[1].strip()
        if found.group(1) == "IMG_NORM_PIXEL":
            if image != "inputImage":
                raise SourceError(f"{where}: the OBS effect reads only inputImage through "
                                  f"IMG_NORM_PIXEL")
            replacement = f"fxPicture({uv})"
        else:
            if not IDENTIFIER_RE.match(image):
                raise SourceError(f"{where}: texture() needs a texture's name")
            replacement = f"{image}.Sample(fxLinearClamp, {uv})"
        out += code[pos:found.start()] + replacement
        pos = after


def single_argument_constructor(code):
    for found in re.finditer(r"\bvec[234]\s*\(", code):
        parsed = call_arguments(code, found.end() - 1)
        if parsed and len(split_top_level(parsed[0])) == 1:
            return True
    return False


def hlsl_line(where, line, at_top_level):
    code, sep, comment = line.partition("//")
    for pattern, why in HLSL_UNTRANSLATABLE:
        if pattern.search(code):
            raise SourceError(f"{where}: cannot be translated for the OBS effect: {why}")
    if single_argument_constructor(code):
        raise SourceError(f"{where}: cannot be translated for the OBS effect: a vector made "
                          f"from one value; write every component")
    constant = CONST_RE.match(code.strip()) if at_top_level else None
    if constant:
        # HLSL takes a global const for an external constant and ignores its
        # value; OBS's preprocessor gives both renderers the literal.
        _, name, value = constant.groups()
        return f"#define {name} {value}" + (f" //{comment}" if sep else "")
    code = hlsl_calls(where, code)

    def word(match):
        text = match.group(0)
        if text in HLSL_WORDS:
            return HLSL_WORDS[text]
        if text in HLSL_RESERVED:
            return f"fx_{text}"
        return text

    pieces = re.split(r"(\"[^\"]*\")", code)
    code = "".join(p if p.startswith('"') else WORD_RE.sub(word, p) for p in pieces)
    return (code + sep + comment).rstrip()


def hlsl_body(numbered_lines):
    out = []
    depth = 0
    for lineno, line in numbered_lines:
        if lineno is None:
            out.append(line)
            continue
        out.append(hlsl_line(f"{FRAGMENT_SOURCE}:{lineno}", line, depth == 0))
        code = line.partition("//")[0]
        depth += code.count("{") - code.count("}")
    return out


# A parameter's uniform type: its GLSL type in the effect language's spelling.
HLSL_TYPES = {kind: HLSL_WORDS.get(glsl, glsl) for kind, glsl in GLSL_TYPES.items()}


def obs_effect_text(inputs, sections, note):
    body = hlsl_body(program_lines(sections, "obs"))
    prelude = [
        "// The OBS Studio filter's effect: the plugin's shading in OBS's effect",
        "// language. Positions follow the plugin: lower-left origin, y upward; OBS's",
        "// texture coordinates run down the picture, so the entry points turn them over.",
        "",
        "uniform float4x4 ViewProj;",
        "uniform texture2d image; // the filtered source, as OBS hands it on",
        "uniform float2 RENDERSIZE;",
        "uniform float fxEchoMode;  // 0 no echo, 1 smear computed here, 2 smear from fxEchoTex",
        "uniform float4 fxEchoMap;  // xy: trail origin in output pixels; zw: texels per pixel",
        "uniform float4 fxRect;     // trail pass: the window, output-normalised",
        "uniform float2 fxTrailUsed; // trail pass: trail texels in use",
        "",
    ]
    prelude += [f"uniform {HLSL_TYPES[item['TYPE']]} {item['NAME']};" for item in inputs]
    prelude += [
        "",
        "sampler_state fxLinearClamp {",
        "\tFilter   = Linear;",
        "\tAddressU = Clamp;",
        "\tAddressV = Clamp;",
        "};",
        "",
        "struct VertInOut {",
        "\tfloat4 pos : POSITION;",
        "\tfloat2 uv  : TEXCOORD0;",
        "};",
        "",
        "VertInOut VSDefault(VertInOut vert_in)",
        "{",
        "\tVertInOut vert_out;",
        "\tvert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);",
        "\tvert_out.uv  = vert_in.uv;",
        "\treturn vert_out;",
        "}",
        "",
        "// The picture at a picture coordinate (lower-left origin).",
        "float4 fxPicture(float2 uvIn)",
        "{",
        "\treturn image.Sample(fxLinearClamp, float2(uvIn.x, 1.0 - uvIn.y));",
        "}",
    ]
    entries = [
        "// The output pixel. OBS composes a filter's output as straight colour,",
        "// so the premultiplied colour of the shading is divided by its alpha.",
        "float4 PSMorvanta(VertInOut vert_in) : TARGET",
        "{",
        "\tfloat2 uv = float2(vert_in.uv.x, 1.0 - vert_in.uv.y);",
        "\tfloat4 c = outputPixel(uv, RENDERSIZE, fxEchoMode, fxEchoMap, fxEchoSize);",
        "\tif (c.a > 0.0) {",
        "\t\tc.rgb = saturate(c.rgb / c.a);",
        "\t}",
        "\treturn c;",
        "}",
        "",
        "// One trail texel, drawn over the trail texels in use (the top rows of the",
        "// target); t counts them from the bottom, as the plugin's trail pass does.",
        "float4 PSMorvantaTrail(VertInOut vert_in) : TARGET",
        "{",
        "\tfloat2 t = float2(vert_in.uv.x, 1.0 - vert_in.uv.y);",
        "\tFaceGeometry g = faceGeometry(lerp(fxRect.xy, fxRect.zw, t), RENDERSIZE);",
        "\treturn trailTexel(g, trailSpot(t * fxTrailUsed));",
        "}",
        "",
        "technique Draw",
        "{",
        "\tpass",
        "\t{",
        "\t\tvertex_shader = VSDefault(vert_in);",
        "\t\tpixel_shader  = PSMorvanta(vert_in);",
        "\t}",
        "}",
        "",
        "technique Trail",
        "{",
        "\tpass",
        "\t{",
        "\t\tvertex_shader = VSDefault(vert_in);",
        "\t\tpixel_shader  = PSMorvantaTrail(vert_in);",
        "\t}",
        "}",
    ]
    return "\n".join([note, ""] + prelude + [""] + body + [""] + entries) + "\n"

