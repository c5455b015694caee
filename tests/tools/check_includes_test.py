#!/usr/bin/env python3
"""The include check on small made-up trees: it passes a sound tree and fails each kind of fault."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_includes.py")

CMAKE = textwrap.dedent("""\
    velomark_module(velomark_common    src/common    DEPS Threads::Threads)
    velomark_module(velomark_db        src/db        DEPS velomark_common SQLite::SQLite3)
    velomark_module(velomark_telemetry src/telemetry DEPS velomark_common)
    velomark_module(velomark_f1        src/telemetry/f1 DEPS velomark_telemetry)
    # velomark_module(velomark_old src/old DEPS velomark_app)
    velomark_module(velomark_recorder  src/recorder  DEPS velomark_telemetry
                                                          velomark_db)
    """)

FILES = {
    "src/common/time.h": '#pragma once\n#include <string>\n',
    "src/db/database.h": '#pragma once\n#include "common/time.h"\n',
    "src/telemetry/frame.h": '#pragma once\n#include "common/time.h"\n',
    "src/telemetry/f1/f1_source.cpp": '#include "telemetry/f1/f1_source.h"\n#include "telemetry/frame.h"\n',
    "src/telemetry/f1/f1_source.h": '#pragma once\n',
    "src/recorder/lap_store.cpp": '#include "db/database.h"\n#include "telemetry/frame.h"\n#include <vector>\n',
}


class IncludeCheckTest(unittest.TestCase):
    def run_check(self, cmake=CMAKE, changes=None):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write(cmake)
            files = dict(FILES)
            files.update(changes or {})
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            return p.returncode, p.stderr

    def test_a_sound_tree_passes(self):
        code, err = self.run_check()
        self.assertEqual(code, 0, err)

    def test_an_undeclared_include_fails_with_the_place(self):
        # recorder includes f1, which it does not declare (only telemetry, f1's parent).
        code, err = self.run_check(changes={
            "src/recorder/lap_store.cpp": '#include "db/database.h"\n\n#include "telemetry/f1/f1_source.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("src/recorder/lap_store.cpp:3: includes telemetry/f1/f1_source.h, "
                      "but velomark_recorder does not declare velomark_f1", err)

    def test_a_transitive_dependency_does_not_count(self):
        # recorder -> db -> common: common must still be declared by recorder itself.
        code, err = self.run_check(changes={"src/recorder/lap_store.h": '#include "common/time.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("velomark_recorder does not declare velomark_common", err)

    def test_an_include_upwards_fails_even_when_declared(self):
        cmake = CMAKE.replace("velomark_db        src/db        DEPS velomark_common",
                              "velomark_db        src/db        DEPS velomark_common velomark_recorder")
        code, err = self.run_check(cmake, {"src/db/database.h": '#include "recorder/lap_store.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("velomark_db declares velomark_recorder, which is not below src/db", err)
        self.assertIn("src/db/database.h:1: includes recorder/lap_store.h, but src/recorder is not below src/db", err)

    def test_a_parent_folder_may_not_include_its_subfolder(self):
        code, err = self.run_check(changes={"src/telemetry/frame.h": '#include "telemetry/f1/f1_source.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("src/telemetry/f1 is not below src/telemetry", err)

    def test_a_folder_outside_the_layer_order_fails(self):
        code, err = self.run_check(CMAKE + "velomark_module(velomark_extra src/extra DEPS velomark_common)\n",
                                   {"src/extra/x.h": "#pragma once\n"})
        self.assertEqual(code, 1)
        self.assertIn("src/extra: not placed in the layer order", err)


if __name__ == "__main__":
    unittest.main()
