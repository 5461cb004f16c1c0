#!/usr/bin/env python3
"""Checks that every case of a test program holding several sources' tests runs with exactly
one source's test when each source is run alone with its filter (tests/CMakeLists.txt): a case
no filter picks never runs there, and one two filters pick runs twice.
Usage: scripts/grouped-cases.py program source=filter...
Each filter is the source's suite patterns joined by ':', as GoogleTest takes them."""
import json
import os
import re
import subprocess
import sys
import tempfile


def pattern_regex(pattern):
    # GoogleTest's wildcards: '*' any text, '?' one character; the rest stands for itself.
    return re.compile("".join(".*" if c == "*" else "." if c == "?" else re.escape(c)
                              for c in pattern), re.DOTALL)


def listed_cases(program):
    """The program's cases as 'Suite.Case', in its own order."""
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "cases.json")
        subprocess.run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(listing) as file:
            suites = json.load(file)["testsuites"]
    return [f"{suite['name']}.{case['name']}" for suite in suites for case in suite["testsuite"]]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program = sys.argv[1]
    sources = []
    for argument in sys.argv[2:]:
        name, _, filter_text = argument.partition("=")
        sources.append((name, filter_text, [pattern_regex(p) for p in filter_text.split(":")]))
    cases = listed_cases(program)
    faults = []
    for case in cases:
        picked = [(name, filter_text) for name, filter_text, patterns in sources
                  if any(pattern.fullmatch(case) for pattern in patterns)]
        if not picked:
            faults.append(f"{case} is picked by no source's filter, so it never runs when each "
                          "source runs alone: declare it with TEST, TEST_F, TEST_P, TYPED_TEST or "
                          "TYPED_TEST_P opening a line of its own (a filter is read from those "
                          "lines, not through a macro)")
        elif len(picked) > 1:
            by = ", ".join(f"{name} ({filter_text})" for name, filter_text in picked)
            faults.append(f"{case} is picked by {len(picked)} sources' filters, so it runs "
                          f"with each of them: {by}")
    name = os.path.basename(program)
    for fault in faults:
        print(f"{name}: {fault}")
    if faults:
        print(f"{name}: {len(faults)} of {len(cases)} cases are not picked by exactly one "
              "source's filter")
        sys.exit(1)
    print(f"{name}: each of {len(cases)} cases is picked by exactly one of {len(sources)} "
          "sources' filters")


main()
