"""What every output is made from: the sources' paths, their errors, the
ISF header of the fragment source and the sections of GLSL that the programs
carry.

A section starts at a line "// ==== NAMES: what it holds ====" and runs to the
next such line. NAMES is shared (carried by every program) or programs among
main, trail, isf and obs joined by "+". Each program's text is the sections
that carry it, in source order; anything above the first section is
commentary about the file and is not copied.
"""

import json
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
FRAGMENT_SOURCE = "shaders/morvanta.fs"
VERTEX_SOURCE = "shaders/morvanta.vs"
PARAM_TABLE = "params/ParamTable.h"
GENERATOR = "tools/gen_plugin_sources"

PROGRAMS = ("main", "trail")
SECTION_PROGRAMS = ("main", "trail", "isf", "obs")
SECTION_RE = re.compile(r"^// ==== ([a-z]+(?:\+[a-z]+)*): .*====\s*$")
IDENTIFIER_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class SourceError(Exception):
    pass


def read_text(relpath):
    try:
        return (ROOT / relpath).read_text(encoding="utf-8")
    except OSError as err:
        raise SourceError(f"{relpath}: cannot read: {err.strerror}") from err


def split_isf_header(relpath, text):
    """Answers (header dict, GLSL after the header, line number where it starts)."""
    stripped = text.lstrip()
    if not stripped.startswith("/*"):
        raise SourceError(f"{relpath}: must begin with the ISF header comment /* {{ ... }} */")
    start = text.index("/*")
    end = text.find("*/", start + 2)
    if end < 0:
        raise SourceError(f"{relpath}: the ISF header comment is not closed")
    try:
        header = json.loads(text[start + 2:end])
    except json.JSONDecodeError as err:
        line = text.count("\n", 0, start) + err.lineno
        raise SourceError(f"{relpath}:{line}: ISF header is not valid JSON: {err.msg}") from err
    if not isinstance(header, dict):
        raise SourceError(f"{relpath}: the ISF header must be a JSON object")
    body_start = end + 2
    first_line = text.count("\n", 0, body_start) + 1
    return header, text[body_start:], first_line



def split_sections(relpath, text, first_line, programs=SECTION_PROGRAMS):
    """Answers [(set of programs, [lines])] in source order."""
    sections = []
    for offset, line in enumerate(text.split("\n")):
        lineno = first_line + offset
        marker = SECTION_RE.match(line)
        if marker:
            names = marker.group(1).split("+")
            if names == ["shared"]:
                carriers = set(programs)
            else:
                unknown = [n for n in names if n not in programs]
                if unknown:
                    raise SourceError(f"{relpath}:{lineno}: unknown section '{unknown[0]}' "
                                      f"(expected shared or {', '.join(programs)})")
                carriers = set(names)
            sections.append((carriers, []))
            continue
        if line.startswith("// ===="):
            raise SourceError(f"{relpath}:{lineno}: malformed section line; write "
                              f"'// ==== shared|PROGRAM[+PROGRAM]: what it holds ===='")
        if not sections:
            if line.strip() and not line.strip().startswith("//"):
                raise SourceError(f"{relpath}:{lineno}: code above the first section line")
            continue
        sections[-1][1].append((lineno, line.rstrip()))
    for name in programs:
        if not any(name in carriers for carriers, _ in sections):
            raise SourceError(f"{relpath}: no section for '{name}'")
    return sections


def trim_blank(lines):
    start, end = 0, len(lines)
    while start < end and not lines[start][1].strip():
        start += 1
    while end > start and not lines[end - 1][1].strip():
        end -= 1
    return lines[start:end]


def program_lines(sections, program):
    """Answers [(source line number, line)] of the program's sections, blank
    lines trimmed around each section and one blank line between sections."""
    out = []
    for carriers, lines in sections:
        if program not in carriers:
            continue
        block = trim_blank(lines)
        if block:
            if out:
                out.append((None, ""))
            out.extend(block)
    return out


def program_body(sections, program):
    return [line for _, line in program_lines(sections, program)]


def generated_note(sources):
    return f"// Generated from {' and '.join(sources)} by {GENERATOR}; do not edit."



def project_version():
    cmake = read_text("CMakeLists.txt")
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake)
    if not found:
        raise SourceError("CMakeLists.txt: no project(... VERSION x.y)")
    return found.group(1)
