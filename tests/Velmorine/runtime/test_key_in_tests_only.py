#!/usr/bin/env python3
"""The test key makes the runtime's queue, and so grants the runtime's role, for a part tested
alone; it is defined under tests/ only. This reads what the compiler reads: every source the build
compiles outside tests/, run through the preprocessor with its own command line (its macros, its
include paths, lines joined where a backslash ends them), and fails when the key's name stands
anywhere in one but once in each definition of the runtime queue's key, which befriends it.

Usage: test_key_in_tests_only.py <source root> <build dir>
"""

import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

NAME = re.compile(rb"\bRuntimeQueueTestKey\b")
FRIEND = re.compile(rb"\bfriend\s+struct\s+RuntimeQueueTestKey\s*;")
KEY_DEFINITION = re.compile(rb"\bclass\s+RuntimeQueue\s*::\s*Key\s+final\b")
LINE_MARKER = re.compile(rb'^# \d+ "([^"]*)"', re.MULTILINE)


def under_tests(path, root, build):
    """Whether a compiled file is a test's: under tests/, or made for one in the build's tests/."""
    inside_build = os.path.relpath(path, build)
    if not inside_build.startswith(os.pardir):
        return inside_build.startswith("tests" + os.sep)
    return os.path.relpath(path, root).startswith("tests" + os.sep)


def preprocessing(entry):
    """The entry's own command, made to preprocess to standard output."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif word not in ("-c", "-MD", "-MMD"):
            command.append(word)
    return command + ["-E"]


def file_at(text, offset):
    """The file the preprocessor says a place in its output comes from."""
    found = None
    for marker in LINE_MARKER.finditer(text, 0, offset):
        found = marker.group(1)
    return found.decode(errors="replace") if found else "?"


def check(entry):
    """What is wrong with one compiled file, and how many of the key's definitions it holds."""
    source = entry["file"]
    run = subprocess.run(preprocessing(entry), cwd=entry["directory"], capture_output=True)
    if run.returncode != 0:
        return [f"{source}: the preprocessor failed:\n{run.stderr.decode(errors='replace')}"], 0
    text = run.stdout
    if b"RuntimeQueue" not in text:
        return [], 0
    friends = {match.start() for match in FRIEND.finditer(text)}
    definitions = len(KEY_DEFINITION.findall(text))
    problems = []
    for match in NAME.finditer(text):
        # The friend's match starts at "friend", a few words before the name.
        if not any(start < match.start() < start + 64 for start in friends):
            problems.append(f"{source}: the name stands in {file_at(text, match.start())}")
    if len(friends) != definitions:
        problems.append(f"{source}: {definitions} definition(s) of the runtime queue's key but "
                        f"{len(friends)} friend declaration(s) of the test key")
    return problems, definitions


def main():
    root, build = (os.path.abspath(path) for path in sys.argv[1:3])
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = [entry for entry in json.load(commands)
                   if not under_tests(entry["file"], root, build)]
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(check, entries))
    problems = [problem for found, _ in results for problem in found]
    # The scan read the key: the runtime's sources include its definition.
    if not entries or sum(definitions for _, definitions in results) == 0:
        problems.append("no source outside tests/ holds the runtime queue's key: nothing was read")
    for problem in problems:
        print(problem)
    if problems:
        print("RuntimeQueueTestKey is defined and named under tests/ only; outside them, only "
              "the runtime queue's key names it, as its friend")
        return 1
    print(f"{len(entries)} compiled files outside tests/ read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
