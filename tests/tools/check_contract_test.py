#!/usr/bin/env python3
"""The contract check on small made-up lists: it passes matching sides and fails each kind of
difference."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_contract  # noqa: E402

LISTING = """\
command get_lap sync
command cloud_link task
command shell_restart task
event frame velomark://frame
event updateProgress velomark://update-progress
"""

CONTRACT = """\
// The lists.
export const COMMANDS = {
  get_lap: "sync",
  // the account
  cloud_link: "task",
  shell_restart: "task",
} as const;

export type CommandName = keyof typeof COMMANDS;

export const EVENTS = {
  frame: "velomark://frame",
  updateProgress: "velomark://update-progress",
} as const;
"""


class ContractCheckTest(unittest.TestCase):
    def test_matching_sides_pass(self):
        self.assertEqual(check_contract.check(LISTING, CONTRACT), [])

    def test_each_difference_fails_and_names_what_differs(self):
        cases = [
            ("command only in contract.ts",
             LISTING, CONTRACT.replace('  get_lap: "sync",\n', '  get_lap: "sync",\n  get_laps: "sync",\n'),
             "command get_laps is in contract.ts but not in the program"),
            ("command only in the program",
             LISTING + "command delete_lap sync\n", CONTRACT,
             "command delete_lap is in the program but not in contract.ts"),
            ("mode differs",
             LISTING, CONTRACT.replace('shell_restart: "task"', 'shell_restart: "sync"'),
             "command shell_restart: mode 'task' in the program, 'sync' in contract.ts"),
            ("event only in contract.ts",
             LISTING, CONTRACT.replace('  frame: "velomark://frame",\n',
                                       '  frame: "velomark://frame",\n  lap: "velomark://lap",\n'),
             "event lap is in contract.ts but not in the program"),
            ("event only in the program",
             LISTING + "event cloud velomark://cloud\n", CONTRACT,
             "event cloud is in the program but not in contract.ts"),
            ("event name differs",
             LISTING, CONTRACT.replace('"velomark://frame"', '"velomark://frames"'),
             "event frame: name 'velomark://frame' in the program, 'velomark://frames' in contract.ts"),
            ("entry the check cannot read",
             LISTING, CONTRACT.replace('  get_lap: "sync",\n', '  get_lap: "sync", cloud_status: "sync",\n'),
             "contract.ts:3: cannot read"),
            ("key given twice",
             LISTING, CONTRACT.replace('  get_lap: "sync",\n', '  get_lap: "sync",\n  get_lap: "task",\n'),
             "COMMANDS.get_lap given twice"),
            ("object missing",
             LISTING, CONTRACT.replace("export const EVENTS", "const EVENTS"),
             "no `export const EVENTS"),
            ("program lists nothing", "", CONTRACT, "program: listed no commands or no events"),
        ]
        for label, listing, contract, expected in cases:
            with self.subTest(label):
                problems = check_contract.check(listing, contract)
                self.assertTrue(any(expected in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
