#!/usr/bin/env python3
"""The format check on small made-up trees: a formatted tree passes, a badly formatted file fails."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "tools", "check_format.py")
STYLE = os.path.join(HERE, "..", "..", ".clang-format")

GOOD = "int Add(int a, int b) { return a + b; }\n"
BAD = "int Add( int a,int b )\n{\n    return a+b;\n}\n"


class FormatCheckTest(unittest.TestCase):
    def run_check(self, files, git_add=None):
        with tempfile.TemporaryDirectory() as root:
            shutil.copy(STYLE, os.path.join(root, ".clang-format"))
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            if git_add is not None:
                subprocess.run(["git", "init", "-q", root], check=True)
                subprocess.run(["git", "-C", root, "add", *git_add], check=True)
            p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            return p.returncode, p.stderr

    def test_a_formatted_tree_passes(self):
        code, err = self.run_check({"src/a.cpp": GOOD, "src/a.h": "#pragma once\n" + GOOD})
        self.assertEqual(code, 0, err)

    def test_a_badly_formatted_file_fails_with_its_name(self):
        code, err = self.run_check({"src/a.cpp": GOOD, "tests/b_test.cpp": BAD})
        self.assertEqual(code, 1, err)
        self.assertIn("b_test.cpp", err)
        self.assertNotIn("a.cpp", err)

    def test_in_a_checkout_only_tracked_files_count(self):
        files = {"src/a.cpp": GOOD, "src/scratch.cpp": BAD}
        code, err = self.run_check(files, git_add=["src/a.cpp"])
        self.assertEqual(code, 0, err)
        code, err = self.run_check(files, git_add=["src/a.cpp", "src/scratch.cpp"])
        self.assertEqual(code, 1, err)
        self.assertIn("scratch.cpp", err)


if __name__ == "__main__":
    unittest.main()
