#!/usr/bin/env python3
"""Prints a build's test times for ctest to order a later run by: each case's time as measured,
and each test source's time as its cases' sum, for the runs that take each source's cases whole.
Usage: scripts/program-costs.py build-dir"""
import collections
import fnmatch
import json
import os
import subprocess
import sys

build = sys.argv[1]
listed = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                        capture_output=True, text=True).stdout
program_of = {test["name"]: os.path.basename(test["command"][0])
              for test in json.loads(listed)["tests"] if test.get("command")}
# A program that holds the tests of several sources is run once per source, with a filter on
# its suites: its cases add up to the source's test instead.
filters = collections.defaultdict(list)
test_programs = set()
with open(os.path.join(build, "tests/test-programs.txt")) as programs:
    for line in programs:
        fields = line.split()
        test_programs.add(fields[1])
        if len(fields) == 3:
            filters[fields[1]].append((fields[0], fields[2].split(":")))


def run_whole_as(name, program):
    for test, patterns in filters.get(program, []):
        if any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns):
            return test
    return program


totals = collections.Counter()
with open(os.path.join(build, "Testing/Temporary/CTestCostData.txt")) as costs:
    for line in costs:
        if line.startswith("---"):
            break
        # A parameterised case's name may hold spaces.
        name, _runs, cost = line.rsplit(None, 2)
        print(line, end="")
        # A test that runs no test program (a grouping check) keeps its own time only.
        if program_of.get(name) in test_programs:
            totals[run_whole_as(name, program_of[name])] += float(cost)
for program, cost in sorted(totals.items()):
    print(f"{program} 1 {cost:.2f}")
print("---")
