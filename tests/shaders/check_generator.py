#!/usr/bin/env python3
"""The generator's own rules: the ISF header's INPUTS it refuses, on a table of
inputs, and what --check answers on a copy of the project's shader sources
(up to date, one generated file edited, one missing).

Usage: check_generator.py ROOT
"""

import copy
import importlib.machinery
import importlib.util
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
COPIED = ["CMakeLists.txt", "tools/gen_plugin_sources", "shaders/morvanta.fs",
          "shaders/morvanta.vs", "shaders/generated", "isf/Morvanta.fs",
          "obs/data/morvanta.effect"]

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


def load_generator(path):
    loader = importlib.machinery.SourceFileLoader("gen_plugin_sources", str(path))
    found = importlib.util.spec_from_loader("gen_plugin_sources", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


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
    check_inputs_table(load_generator(root / "tools/gen_plugin_sources"))
    check_stale_files(root)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
