#!/usr/bin/env python3
"""Keeps the source folders layered as the build declares them.

Reads every velomark_module(<target> <folder> DEPS ...) call of CMakeLists.txt and every quoted
#include of the files in those folders, and fails when
  - a folder includes a header of another folder whose target it does not list in its own DEPS
    (declared directly: a dependency that only arrives through another target does not count),
  - a folder declares a target that is not below it in LAYERS, or
  - a module folder is missing from LAYERS.

Usage: check_includes.py [repository root]   (default: the repository holding this script)
"""
import os
import re
import sys

# Top to bottom; a folder may include only folders below it. A subfolder (telemetry/f1) sits in its
# parent's layer and may include its parent, not the other way round.
LAYERS = [
    "app", "commands", "tray", "cloud", "live_stream", "listener", "recorder", "telemetry", "db",
    "shell", "platform", "core", "common",
]

MODULE_CALL = re.compile(r"\bvelomark_module\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")


def read_modules(cmake_text):
    """{folder under src: (target, set of declared targets)}"""
    modules = {}
    text = re.sub(r"#[^\n]*", "", cmake_text)
    for m in MODULE_CALL.finditer(text):
        words = m.group(1).split()
        if len(words) < 2 or not words[1].startswith("src/"):
            continue
        target, folder = words[0], words[1][len("src/"):].rstrip("/")
        deps = set(words[words.index("DEPS") + 1:]) if "DEPS" in words else set()
        modules[folder] = (target, deps)
    return modules


def owner(include, folders):
    """The module folder an include path points into, the deepest one; None when none."""
    best = None
    for folder in folders:
        if include.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def layer_of(folder):
    return folder.split("/")[0]


def may_depend(folder, other):
    """Whether `folder` may use `other` by the layer order."""
    a, b = layer_of(folder), layer_of(other)
    if a not in LAYERS or b not in LAYERS:
        return False
    if a != b:
        return LAYERS.index(a) < LAYERS.index(b)
    # Same layer: a subfolder may use a folder it lies in.
    return folder.startswith(other + "/")


def check(root):
    problems = []
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        modules = read_modules(f.read())
    if not modules:
        return ["CMakeLists.txt declares no velomark_module"]
    target_folder = {target: folder for folder, (target, _) in modules.items()}

    for folder, (target, deps) in sorted(modules.items()):
        if layer_of(folder) not in LAYERS:
            problems.append(f"src/{folder}: not placed in the layer order of {os.path.basename(__file__)}")
            continue
        for dep in sorted(deps):
            dep_folder = target_folder.get(dep)
            if dep_folder is not None and not may_depend(folder, dep_folder):
                problems.append(f"CMakeLists.txt: {target} declares {dep}, which is not below src/{folder}")

        src_dir = os.path.join(root, "src", folder)
        if not os.path.isdir(src_dir):
            problems.append(f"CMakeLists.txt: {target} names src/{folder}, which does not exist")
            continue
        for name in sorted(os.listdir(src_dir)):
            path = os.path.join(src_dir, name)
            if not name.endswith(SOURCE_EXT) or not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                other = owner(inc, modules)
                if other is None or other == folder:
                    continue
                other_target = modules[other][0]
                line = text.count("\n", 0, m.start()) + 1
                where = f"src/{folder}/{name}:{line}"
                if not may_depend(folder, other):
                    problems.append(f"{where}: includes {inc}, but src/{other} is not below src/{folder}")
                elif other_target not in deps:
                    problems.append(f"{where}: includes {inc}, but {target} does not declare {other_target}")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include problem(s)", file=sys.stderr)
        return 1
    print("includes match the declared folder dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
