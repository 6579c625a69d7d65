"""The parameter table, read from its one written copy in params/ParamTable.h.

The C++ header is what the compiler holds the rows to (kinds, ranges, whole
colours, unique names); the generator reads the same rows as text and turns
them into the effect's inputs as an ISF header writes them: a colour's four
rows (red, green, blue, alpha) become one color input. Every other output that
names a parameter starts from these inputs.
"""

import re

from .source import IDENTIFIER_RE, PARAM_TABLE, SourceError, read_text

# ISF input type -> GLSL uniform type.
GLSL_TYPES = {"float": "float", "bool": "bool", "color": "vec4"}

NUMBER = r"-?[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?"
ROW_RE = re.compile(
    r'^\s*\{\s*"(?P<label>[^"\\]*)",\s*"(?P<name>[^"\\]*)",\s*ParamKind::(?P<kind>\w+),\s*'
    rf"(?P<default>{NUMBER})f,\s*(?P<min>{NUMBER})f,\s*(?P<max>{NUMBER})f,\s*"
    r'"(?P<group>[^"\\]*)"\s*\},\s*$')
COUNT_RE = re.compile(r"\bPARAM_COUNT\s*=\s*([0-9]+)\s*;")
TABLE_START = "PARAM_SPECS{{"
TABLE_END = "}};"
KINDS = ("Float", "Bool", "ColorRed", "ColorGreen", "ColorBlue", "ColorAlpha")
COLOR_KINDS = KINDS[2:]


def read_rows(relpath=PARAM_TABLE, text=None):
    """Answers the table's rows in order, each a dict of label, name, kind,
    default, min, max and group (numbers as Python floats), and its line."""
    if text is None:
        text = read_text(relpath)
    lines = text.split("\n")
    starts = [n for n, line in enumerate(lines) if TABLE_START in line]
    if len(starts) != 1:
        raise SourceError(f"{relpath}: expected one table opened by {TABLE_START}, "
                          f"found {len(starts)}")
    rows = []
    for n in range(starts[0] + 1, len(lines)):
        line = lines[n]
        if line.strip() == TABLE_END:
            break
        if not line.strip() or line.strip().startswith("//"):
            continue
        found = ROW_RE.match(line)
        if not found:
            raise SourceError(f"{relpath}:{n + 1}: a row the generator cannot read; write "
                              f'{{"Label", "uniformName", ParamKind::Kind, default f, min f, '
                              f'max f, "Group"}}, on one line')
        row = found.groupdict()
        if row["kind"] not in KINDS:
            raise SourceError(f"{relpath}:{n + 1}: unknown kind ParamKind::{row['kind']}")
        for key in ("default", "min", "max"):
            row[key] = float(row[key])
        row["line"] = n + 1
        rows.append(row)
    else:
        raise SourceError(f"{relpath}: the table is not closed by {TABLE_END}")
    count = COUNT_RE.search(text)
    if not count:
        raise SourceError(f"{relpath}: no PARAM_COUNT = N;")
    if int(count.group(1)) != len(rows):
        raise SourceError(f"{relpath}: PARAM_COUNT is {count.group(1)} but the table has "
                          f"{len(rows)} rows")
    return rows


def inputs_of(rows, relpath=PARAM_TABLE):
    """The rows as ISF inputs, in table order: NAME, TYPE, DEFAULT, MIN and MAX
    (float only), LABEL, and GROUP, which no ISF host reads and the ISF file
    does not carry."""
    inputs = []
    n = 0
    while n < len(rows):
        row = rows[n]
        where = f"{relpath}:{row['line']}"
        kind = row["kind"]
        if kind == "Float":
            item = {"NAME": row["name"], "TYPE": "float", "DEFAULT": row["default"],
                    "MIN": row["min"], "MAX": row["max"]}
            n += 1
        elif kind == "Bool":
            if row["default"] not in (0.0, 1.0):
                raise SourceError(f"{where}: a Bool row defaults to 0 or 1")
            item = {"NAME": row["name"], "TYPE": "bool", "DEFAULT": row["default"] == 1.0}
            n += 1
        else:
            channels = rows[n:n + 4]
            if ([r["kind"] for r in channels] != list(COLOR_KINDS) or
                    any((r["name"], r["label"], r["group"]) !=
                        (row["name"], row["label"], row["group"]) for r in channels)):
                raise SourceError(f"{where}: a colour is four rows, ColorRed, ColorGreen, "
                                  f"ColorBlue, ColorAlpha, of one name, label and group")
            item = {"NAME": row["name"], "TYPE": "color",
                    "DEFAULT": [r["default"] for r in channels]}
            n += 4
        item["LABEL"] = row["label"]
        item["GROUP"] = row["group"]
        inputs.append(item)
    return inputs


def isf_input(item):
    """An input as the ISF header writes it: without the table's GROUP."""
    return {key: value for key, value in item.items() if key != "GROUP"}


def read_inputs():
    """The table's inputs, checked as an ISF header's."""
    inputs = inputs_of(read_rows())
    check_inputs(PARAM_TABLE, {"INPUTS": inputs})
    return inputs


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_inputs(relpath, header):
    inputs = header.get("INPUTS")
    if not isinstance(inputs, list) or not inputs:
        raise SourceError(f"{relpath}: the ISF header has no INPUTS list")
    seen = set()
    for n, item in enumerate(inputs):
        where = f"{relpath}: INPUTS[{n}]"
        if not isinstance(item, dict):
            raise SourceError(f"{where}: not an object")
        name = item.get("NAME")
        if not isinstance(name, str) or not IDENTIFIER_RE.match(name):
            raise SourceError(f"{where}: NAME must be a GLSL identifier")
        where = f"{relpath}: input {name}"
        if name in seen:
            raise SourceError(f"{where}: NAME used twice")
        seen.add(name)
        kind = item.get("TYPE")
        if kind not in GLSL_TYPES:
            raise SourceError(f"{where}: TYPE must be one of {', '.join(GLSL_TYPES)}")
        if not isinstance(item.get("LABEL"), str) or not item["LABEL"]:
            raise SourceError(f"{where}: LABEL must be a non-empty string")
        default = item.get("DEFAULT")
        if kind == "float":
            for key in ("DEFAULT", "MIN", "MAX"):
                if not is_number(item.get(key)):
                    raise SourceError(f"{where}: {key} must be a number")
            if not item["MIN"] <= default <= item["MAX"]:
                raise SourceError(f"{where}: DEFAULT lies outside MIN..MAX")
        else:
            for key in ("MIN", "MAX"):
                if key in item:
                    raise SourceError(f"{where}: a {kind} input takes no {key}")
        if kind == "bool" and not isinstance(default, bool):
            raise SourceError(f"{where}: DEFAULT must be true or false")
        if kind == "color" and not (isinstance(default, list) and len(default) == 4
                                    and all(is_number(v) for v in default)):
            raise SourceError(f"{where}: DEFAULT must be [r, g, b, a]")
    return inputs

