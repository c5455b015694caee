#!/usr/bin/env python3
"""Fails when a tracked C++ file differs from what clang-format (.clang-format at the root) makes of it.

Lists the files with `git ls-files` (outside a git checkout: every C++ file under the root) and
runs `clang-format --dry-run --Werror` over them; the tool's own report names each file and line.
`make format` rewrites the files in place.

Usage: check_format.py [repository root]   (default: the repository holding this script)
"""
import os
import shutil
import subprocess
import sys

PATTERNS = ("*.cpp", "*.h", "*.h.in")
SKIP_DIRS = {".git", "node_modules"}
BATCH = 50


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", *PATTERNS], check=True,
                             capture_output=True).stdout
        return [f for f in out.decode().split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(folder, n), root) for n in names
                      if n.endswith((".cpp", ".h", ".h.in"))]
        return sorted(files)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    tool = os.environ.get("CLANG_FORMAT", "clang-format")
    if not shutil.which(tool):
        print(f"{tool} not found (make apt-deps installs it)", file=sys.stderr)
        return 2
    files = tracked_files(root)
    bad = False
    for i in range(0, len(files), BATCH):
        p = subprocess.run([tool, "--dry-run", "--Werror", *files[i:i + BATCH]], cwd=root)
        bad |= p.returncode != 0
    if bad:
        print("C++ files not formatted: run `make format`", file=sys.stderr)
        return 1
    print(f"{len(files)} C++ files formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
