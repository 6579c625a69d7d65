"""The plugin's texts: the four GLSL 4.10 programs' texts, the same texts as
C++ constants (ShaderTexts.cpp), and the table's inputs as a constexpr table
(IsfInputs.h) that a test holds against the table as the compiler reads it.
"""

from .params import GLSL_TYPES
from .source import GENERATOR, SourceError

OUT_DIR = "shaders/generated"
VERSION_LINE = "#version 410 core"
CPP_TYPES = {"float": "Float", "bool": "Bool", "color": "Color"}

# A deliberately uncompilable fragment text for the tests of the plugin's
# compile-failure paths: it names an identifier that is never declared.
BROKEN_FRAGMENT = [
    VERSION_LINE,
    "// Test-only text that must fail to compile.",
    "out vec4 fxOut;",
    "void main() {",
    "  fxOut = undeclaredColour;",
    "}",
]


def fragment_prelude(inputs):
    lines = [
        "uniform sampler2D inputImage;",
        "uniform vec2 maxUV;",
        "uniform vec2 RENDERSIZE;",
        "",
    ]
    lines += [f"uniform {GLSL_TYPES[item['TYPE']]} {item['NAME']};" for item in inputs]
    lines += [
        "",
        "in vec2 isf_FragNormCoord;",
        "out vec4 fxOut;",
        "",
        "// Samples the picture at picture coordinates: the picture may fill only",
        "// part of its texture.",
        "#define IMG_NORM_PIXEL(img, uvIn) texture(img, (uvIn) * maxUV)",
    ]
    return lines


def glsl_text(note, prelude, body):
    lines = [VERSION_LINE, note, ""]
    if prelude:
        lines += prelude + [""]
    return "\n".join(lines + body) + "\n"


def cpp_literal(text, indent="    "):
    """One C string literal per line, so no single literal grows past compiler limits."""
    out = []
    for line in text.split("\n")[:-1]:
        escaped = line.replace("\\", "\\\\").replace('"', '\\"')
        out.append(f'{indent}"{escaped}\\n"')
    return "\n".join(out)


def cpp_float(value):
    text = repr(float(value))
    if "e" not in text and "." not in text and "inf" not in text:
        text += ".0"
    return text + "f"


def cpp_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def shader_texts_cpp(texts, note):
    broken = "\n".join(BROKEN_FRAGMENT) + "\n"

    def constant(name, text):
        return f"const char* const {name} =\n{cpp_literal(text)};\n"

    def switchable(name, define, text):
        return (f"#if defined({define})\n{constant(name, broken)}#else\n"
                f"{constant(name, text)}#endif\n")

    parts = [
        note,
        "// The GLSL texts of the plugin; the main fragment text once, in parts, with",
        "// the line that picks each echo path. The test builds make one main path's",
        "// or the trail's fragment text fail to compile, to reach the compile-failure",
        "// paths.",
        '#include "shaders/ShaderTexts.h"',
        "",
        "// clang-format off",
        "namespace morvanta {",
        "",
        constant("MAIN_VERTEX_TEXT", texts["main.vert"]),
        main_path_texts_cpp(texts["main.frag"]),
        constant("TRAIL_VERTEX_TEXT", texts["trail.vert"]),
        switchable("TRAIL_FRAGMENT_TEXT", "MORVANTA_TEST_BROKEN_TRAIL_FRAGMENT",
                   texts["trail.frag"]),
        "} // namespace morvanta",
        "// clang-format on",
    ]
    return "\n".join(parts) + "\n"


# --- The plugin's main programs, one per echo path ---------------------------

# The plugin compiles the main fragment text once per echo path, each with this
# macro defined right after the #version line as the path's number; with the
# path a constant the compiler keeps only that path's code. In EchoMode order.
ECHO_PATH_MACRO = "FX_ECHO_PATH"
ECHO_PATHS = (("no echo", "0.0"), ("inline smear", "1.0"), ("trail", "2.0"))
# The path whose define the test build MORVANTA_TEST_BROKEN_MAIN_FRAGMENT
# breaks: the last one set-up compiles, so that a failure must release the
# programs already built. Its broken define names an identifier the text never
# declares, so that path's compile fails where the text reads the path.
BROKEN_ECHO_PATH = 2
BROKEN_ECHO_PATH_VALUE = "undeclaredEchoPath"


def echo_path_note():
    paths = ", ".join(f"{value} {name}" for name, value in ECHO_PATHS)
    return (f"// The plugin compiles this text once per echo path, with {ECHO_PATH_MACRO}\n"
            f"// defined after the #version line: {paths}.")


def echo_path_define(value):
    return f"#define {ECHO_PATH_MACRO} {value}\n"


def main_path_texts_cpp(text):
    """The main fragment text held once, in the three parts the plugin hands
    glShaderSource: the #version line (which must come first), the echo path's
    define, and the rest of the text."""
    first, rest = text.split("\n", 1)
    if first != VERSION_LINE:
        raise SourceError(f"the main fragment text must begin with {VERSION_LINE}")
    defines = []
    for n, (name, value) in enumerate(ECHO_PATHS):
        entry = f"    // {name}\n{cpp_literal(echo_path_define(value))},"
        if n == BROKEN_ECHO_PATH:
            broken = cpp_literal(echo_path_define(BROKEN_ECHO_PATH_VALUE))
            entry = (f"#if defined(MORVANTA_TEST_BROKEN_MAIN_FRAGMENT)\n    // {name}, broken\n"
                     f"{broken},\n#else\n{entry}\n#endif")
        defines.append(entry)
    return (f"const char* const MAIN_FRAGMENT_VERSION =\n{cpp_literal(first + chr(10))};\n\n"
            "const char* const MAIN_FRAGMENT_PATH_DEFINES[MAIN_PROGRAM_COUNT] = {\n" +
            "\n".join(defines) + "\n};\n\n"
            f"const char* const MAIN_FRAGMENT_BODY =\n{cpp_literal(rest)};\n")


def isf_inputs_h(inputs, note):
    rows = []
    for item in inputs:
        kind = item["TYPE"]
        default = item["DEFAULT"]
        if kind == "color":
            values = [float(v) for v in default]
        elif kind == "bool":
            values = [1.0 if default else 0.0, 0.0, 0.0, 0.0]
        else:
            values = [float(default), 0.0, 0.0, 0.0]
        has_range = kind == "float"
        low = item["MIN"] if has_range else 0.0
        high = item["MAX"] if has_range else 0.0
        rows.append(
            f"    {{{cpp_string(item['NAME'])}, IsfType::{CPP_TYPES[kind]}, "
            f"{{{', '.join(cpp_float(v) for v in values)}}}, "
            f"{'true' if has_range else 'false'}, {cpp_float(low)}, {cpp_float(high)}, "
            f"{cpp_string(item['LABEL'])}}},")
    lines = [
        note,
        "// The parameter table's rows as the generator reads them, in table order and",
        "// a colour's four rows as one input: what it writes into the ISF file and the",
        "// shaders' uniforms, for comparison with the table as the compiler reads it.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstddef>",
        "",
        "// clang-format off",
        "namespace morvanta::isf {",
        "",
        "enum class IsfType { Float, Bool, Color };",
        "",
        "struct IsfInput {",
        "  const char* name;           // NAME: the uniform",
        "  IsfType type;               // TYPE",
        "  std::array<float, 4> value; // DEFAULT: [0] for float and bool (1 true), r, g, b, a",
        "  bool hasRange;              // MIN and MAX given (float inputs only)",
        "  float minValue;             // MIN, 0 when absent",
        "  float maxValue;             // MAX, 0 when absent",
        "  const char* label;          // LABEL",
        "};",
        "",
        f"inline constexpr std::size_t ISF_INPUT_COUNT = {len(inputs)};",
        "",
        "inline constexpr std::array<IsfInput, ISF_INPUT_COUNT> ISF_INPUTS{{",
        *rows,
        "}};",
        "",
        "} // namespace morvanta::isf",
        "// clang-format on",
    ]
    return "\n".join(lines) + "\n"

