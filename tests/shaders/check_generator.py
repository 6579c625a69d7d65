#!/usr/bin/env python3
"""The generator's own rules, each on a table of cases: the parameter table's
rows it refuses to read, the inputs it refuses, how it writes the README's
parameter table over a hand-edited one, and what --check answers on a copy of
the project's sources (up to date, one generated file edited, one missing,
a parameter without a description).

Usage: check_generator.py ROOT
"""

import copy
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

GOOD = {"NAME": "echoX", "TYPE": "float", "LABEL": "Echo Position X", "DEFAULT": 0.6,
        "MIN": -1.0, "MAX": 1.0}

# (what is changed in GOOD, the words the refusal must hold); None deletes the key.
REFUSED = [
    ({"DEFAULT": 1.5}, "DEFAULT lies outside MIN..MAX"),
    ({"DEFAULT": -1.01}, "DEFAULT lies outside MIN..MAX"),
    ({"MIN": 2.0, "MAX": 3.0}, "DEFAULT lies outside MIN..MAX"),
    ({"MAX": None}, "MAX must be a number"),
    ({"DEFAULT": True}, "DEFAULT must be a number"),
    ({"NAME": "echo x"}, "NAME must be a GLSL identifier"),
    ({"TYPE": "point2D"}, "TYPE must be one of"),
    ({"LABEL": ""}, "LABEL must be a non-empty string"),
    ({"TYPE": "bool", "DEFAULT": False}, "a bool input takes no MIN"),
    ({"TYPE": "color", "DEFAULT": [1, 0, 0], "MIN": None, "MAX": None},
     "DEFAULT must be [r, g, b, a]"),
]
ACCEPTED = [
    {},
    {"DEFAULT": -1.0},  # the ends of the range are in it
    {"DEFAULT": 1.0},
    {"TYPE": "bool", "DEFAULT": True, "MIN": None, "MAX": None},
    {"TYPE": "color", "DEFAULT": [1, 0, 0, 1], "MIN": None, "MAX": None},
]

# What --check reads and compares: the sources, the generator, the project's
# version and every generated file.
COPIED = ["CMakeLists.txt", "tools/gen_plugin_sources", "tools/plugin_sources",
          "params/ParamTable.h", "shaders/morvanta.fs", "shaders/morvanta.vs",
          "shaders/generated", "isf/Morvanta.fs", "obs/data/morvanta.effect", "README.md"]

ECHO_X = '{"Echo Position X",  "echoX",          ParamKind::Float,      0.6f,   -1.0f,  1.0f,  "Echo"},'
FLIP = '{"Flip Face",        "flipFace",       ParamKind::Bool,       0.0f,   0.0f,   1.0f,  "Face"},'
ECHO_GREEN = ('{"Echo Color",       "echoColor",      ParamKind::ColorGreen, 0.82f,  0.0f,   '
              '1.0f,  "Echo"},')

# (text replaced in params/ParamTable.h, its replacement, the words the refusal
# must hold).
ROWS_REFUSED = [
    (ECHO_X, ECHO_X.replace("0.6f", "0.6"), "params/ParamTable.h:"),  # names the line
    (ECHO_X, ECHO_X.replace("0.6f", "0.6"), "a row the generator cannot read"),
    (ECHO_X, ECHO_X[:-1], "a row the generator cannot read"),  # no comma: not a row
    (ECHO_X, ECHO_X.replace("Float", "Slider"), "unknown kind ParamKind::Slider"),
    (FLIP, FLIP.replace("0.0f,   0.0f", "0.5f,   0.0f"), "a Bool row defaults to 0 or 1"),
    (ECHO_GREEN, ECHO_GREEN.replace('"Echo Color"', '"Echo Colour"'), "a colour is four rows"),
    (ECHO_GREEN, ECHO_GREEN.replace("ColorGreen", "ColorAlpha"), "a colour is four rows"),
    (ECHO_X, ECHO_X.replace("0.6f", "1.5f"), "DEFAULT lies outside MIN..MAX"),
]

README_ECHO_X = "| `echoX` | Echo Position X | 0.6 | -1 … 1 | "
# (text replaced in README.md, its replacement, the words a refusal must hold or
# None, the parameters left undescribed).
README_CASES = [
    ("", "", None, []),
    # The facts are the table's: a hand edit of one is written over.
    (README_ECHO_X, README_ECHO_X.replace("0.6", "0.7"), None, []),
    (README_ECHO_X, README_ECHO_X.replace("Echo Position X", "Echo X"), None, []),
    # A description is kept; an emptied one is reported.
    ("| `echoY` | Echo Position Y | 0 | -0.5 … 0.5 | Vertical offset of the echo, in window "
     "heights, upward positive. |", "| `echoY` | Echo Position Y | 0 | -0.5 … 0.5 | |", None,
     ["echoY"]),
    ("| **Face** | | | | |\n", "", None, []),
    (README_ECHO_X, "| `echoXX` | Echo Position X | 0.6 | -1 … 1 | Gone. |\n" + README_ECHO_X,
     "describes `echoXX`, which params/ParamTable.h has no row for", []),
    ("<!-- End of the generated parameter table. -->", "", "must stand between the lines", []),
]

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


def load_generator(tools):
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(tools))
    from plugin_sources import params, readme
    return params, readme


def changed(changes):
    item = copy.deepcopy(GOOD)
    for key, value in changes.items():
        if value is None:
            item.pop(key, None)
        else:
            item[key] = value
    return item


def check_inputs_table(gen):
    before = len(failures)
    for changes, words in REFUSED:
        try:
            gen.check_inputs("test.fs", {"INPUTS": [changed(changes)]})
        except gen.SourceError as err:
            if words not in str(err):
                fail(f"{changes}: refused with {err!r}, expected {words!r}")
            continue
        fail(f"{changes}: accepted, expected {words!r}")
    for changes in ACCEPTED:
        try:
            gen.check_inputs("test.fs", {"INPUTS": [changed(changes)]})
        except gen.SourceError as err:
            fail(f"{changes}: refused: {err}")
    if len(failures) == before:
        print(f"ok: {len(REFUSED)} inputs refused, {len(ACCEPTED)} accepted")


def refusal(gen, action):
    """The message of the SourceError `action` raises, or None."""
    try:
        action()
    except gen.SourceError as err:
        return str(err)
    return None


def check_table_rows(gen, root):
    before = len(failures)
    text = (root / "params/ParamTable.h").read_text()
    rows = gen.read_rows(text=text)
    inputs = gen.inputs_of(rows)
    echo = next((item for item in inputs if item["NAME"] == "echoColor"), None)
    if echo != {"NAME": "echoColor", "TYPE": "color", "DEFAULT": [0.16, 0.82, 1.0, 1.0],
                "LABEL": "Echo Color", "GROUP": "Echo"}:
        fail(f"the table's echoColor read as {echo}")
    count = f"PARAM_COUNT = {len(rows)};"
    miscounted = (count, f"PARAM_COUNT = {len(rows) + 1};",
                  f"PARAM_COUNT is {len(rows) + 1} but the table has {len(rows)} rows")
    for old, new, words in ROWS_REFUSED + [miscounted]:
        if old not in text:
            fail(f"the table no longer holds {old!r}: update the case")
            continue
        edited = text.replace(old, new, 1)
        said = refusal(gen, lambda: gen.check_inputs(
            "t", {"INPUTS": gen.inputs_of(gen.read_rows(text=edited))}))
        if said is None or words not in said:
            fail(f"{new!r}: {'accepted' if said is None else repr(said)}, expected {words!r}")
    if len(failures) == before:
        print(f"ok: {len(ROWS_REFUSED) + 1} table edits refused")


def check_readme(gen, readme, root):
    before = len(failures)
    text = (root / "README.md").read_text()
    inputs = gen.read_inputs()
    for old, new, words, undescribed in README_CASES:
        if old not in text:
            fail(f"README.md no longer holds {old!r}: update the case")
            continue
        edited = text.replace(old, new, 1)
        got = []
        said = refusal(gen, lambda: got.append(readme.readme_text(inputs, edited)))
        if words is not None:
            if said is None or words not in said:
                fail(f"README edit {new[:40]!r}: {said!r}, expected {words!r}")
            continue
        if said is not None:
            fail(f"README edit {new[:40]!r}: refused: {said}")
            continue
        written, left = got[0]
        if left != undescribed:
            fail(f"README edit {new[:40]!r}: undescribed {left}, expected {undescribed}")
        # Written over, the README is the committed one but for the emptied
        # description.
        expected = text if not undescribed else edited
        if written != expected:
            fail(f"README edit {new[:40]!r}: the table was not written back as the table has it")
    if len(failures) == before:
        print(f"ok: {len(README_CASES)} README tables written or refused")


def run_check(tree):
    run = subprocess.run([sys.executable, str(tree / "tools/gen_plugin_sources"), "--check"],
                         capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


def check_stale_files(root):
    before = len(failures)
    with tempfile.TemporaryDirectory() as tmp:
        tree = Path(tmp)
        for name in COPIED:
            source, target = root / name, tree / name
            target.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, target)
            else:
                shutil.copy2(source, target)
        code, said = run_check(tree)
        if code != 0:
            fail(f"--check on an unchanged copy exited {code}: {said}")
        edited = tree / "shaders/generated/main.frag"
        edited.write_text(edited.read_text() + "// edited by hand\n")
        (tree / "isf/Morvanta.fs").unlink()
        code, said = run_check(tree)
        if code != 1:
            fail(f"--check with an edited and a missing file exited {code}, expected 1: {said}")
        for name in ("shaders/generated/main.frag", "isf/Morvanta.fs"):
            if f"{name} is out of date" not in said:
                fail(f"--check did not name {name}: {said}")
        if not edited.read_text().endswith("// edited by hand\n"):
            fail("--check wrote a file")
        readme = tree / "README.md"
        described = readme.read_text()
        readme.write_text(described.replace(
            "| Vertical offset of the echo, in window heights, upward positive. |", "| |"))
        code, said = run_check(tree)
        if code != 1 or "describe `echoY`" not in said:
            fail(f"--check with echoY undescribed exited {code}, without naming it: {said}")
        readme.write_text(described)
        # The generator run without --check mends both.
        subprocess.run([sys.executable, str(tree / "tools/gen_plugin_sources")],
                       capture_output=True, text=True, timeout=120, check=True)
        code, said = run_check(tree)
        if code != 0:
            fail(f"--check after regenerating exited {code}: {said}")
    if len(failures) == before:
        print("ok: --check answers 0 when up to date, 1 naming stale and missing files")


def main():
    root = Path(sys.argv[1]).resolve()
    gen, readme = load_generator(root / "tools")
    check_inputs_table(gen)
    check_table_rows(gen, root)
    check_readme(gen, readme, root)
    check_stale_files(root)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
