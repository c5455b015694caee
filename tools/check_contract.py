#!/usr/bin/env python3
"""Holds the web side's list of commands and events against the program's.

Runs the contract_list program (built from src/commands/command_table.h and
src/common/event_names.h) and reads the COMMANDS and EVENTS objects of web/src/lib/contract.ts;
fails when a command or an event is on one side only, or a command's mode or an event's name
differs.

Usage: check_contract.py <contract_list program> <contract.ts>
"""
import re
import subprocess
import sys

ENTRY = re.compile(r'^\s*(\w+)\s*:\s*"([^"\\]*)"\s*,?\s*$')


def parse_listing(text):
    """{"commands": {name: mode}, "events": {key: name}} from contract_list's output."""
    lists = {"commands": {}, "events": {}}
    problems = []
    for n, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if len(words) == 3 and words[0] in ("command", "event"):
            side = lists[words[0] + "s"]
            if words[1] in side:
                problems.append(f"program: {words[0]} {words[1]} listed twice")
            side[words[1]] = words[2]
        elif words:
            problems.append(f"program output line {n}: cannot read {line!r}")
    return lists, problems


def parse_object(text, name):
    """{key: string value} of `export const NAME = { ... } as const;`, and the problems met."""
    m = re.search(r"export const " + name + r"\s*=\s*\{(.*?)\}\s*as const", text, re.S)
    if not m:
        return {}, [f"contract.ts: no `export const {name} = {{ ... }} as const`"]
    entries, problems = {}, []
    first_line = text.count("\n", 0, m.start(1)) + 1
    for offset, line in enumerate(m.group(1).split("\n")):
        stripped = line.strip()
        if not stripped or stripped.startswith("//"):
            continue
        e = ENTRY.match(line)
        if not e:
            problems.append(f"contract.ts:{first_line + offset}: cannot read {stripped!r} (one `key: \"value\",` a line)")
            continue
        if e.group(1) in entries:
            problems.append(f"contract.ts:{first_line + offset}: {name}.{e.group(1)} given twice")
        entries[e.group(1)] = e.group(2)
    return entries, problems


def compare(what, program, web, value_word):
    problems = []
    for key in sorted(program.keys() - web.keys()):
        problems.append(f"{what} {key} is in the program but not in contract.ts")
    for key in sorted(web.keys() - program.keys()):
        problems.append(f"{what} {key} is in contract.ts but not in the program")
    for key in sorted(program.keys() & web.keys()):
        if program[key] != web[key]:
            problems.append(f"{what} {key}: {value_word} {program[key]!r} in the program, {web[key]!r} in contract.ts")
    return problems


def check(listing_text, contract_text):
    lists, problems = parse_listing(listing_text)
    if not lists["commands"] or not lists["events"]:
        problems.append("program: listed no commands or no events")
    commands, p = parse_object(contract_text, "COMMANDS")
    problems += p
    events, p = parse_object(contract_text, "EVENTS")
    problems += p
    problems += compare("command", lists["commands"], commands, "mode")
    problems += compare("event", lists["events"], events, "name")
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    listing = subprocess.run([argv[1]], check=True, capture_output=True, text=True).stdout
    with open(argv[2], encoding="utf-8") as f:
        contract = f.read()
    problems = check(listing, contract)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} difference(s) between the program's commands and events and contract.ts", file=sys.stderr)
        return 1
    print("contract.ts matches the program's commands and events")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
