#!/usr/bin/env python3
"""Runs clang-tidy with the project's .clang-tidy on lint-rules.cpp and
checks that exactly the lines marked "// LINT: CHECK" get a finding, each of
the check it names. A rule whose option is misspelt (clang-tidy ignores it),
an exception wider than meant or a check group left out shows as a line
that differs.

    check-lint-rules.py CLANG_TIDY CONFIG FIXTURE

Exits 77 (skipped) when CLANG_TIDY is empty or not found.
"""
import os
import re
import shutil
import subprocess
import sys

FINDING = re.compile(r"^(?P<file>.+?):(?P<line>\d+):\d+: (?:warning|error): .* \[(?P<checks>[^\]]+)\]$")
MARKER = re.compile(r"// LINT: (?P<check>[\w.-]+)\s*$")


def expected_findings(fixture):
    expected = set()
    with open(fixture, encoding="utf-8") as lines:
        for number, line in enumerate(lines, start=1):
            marker = MARKER.search(line)
            if marker:
                expected.add((number, marker.group("check")))
    return expected


def actual_findings(tidy, config, fixture):
    run = subprocess.run([tidy, "--config-file=" + config, fixture, "--", "-std=c++17"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    found = set()
    for line in run.stdout.splitlines():
        finding = FINDING.match(line)
        if not finding or os.path.realpath(finding.group("file")) != os.path.realpath(fixture):
            continue
        for check in finding.group("checks").split(","):
            if not check.startswith("-"):  # "-warnings-as-errors" is no check
                found.add((int(finding.group("line")), check))
    return found, run.stdout


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tidy, config, fixture = sys.argv[1:]
    if not tidy or shutil.which(tidy) is None:
        print("skipped: clang-tidy is not installed (Debian package clang-tidy)")
        return 77
    expected = expected_findings(fixture)
    found, output = actual_findings(tidy, config, fixture)
    missing = sorted(expected - found)
    extra = sorted(found - expected)
    for line, check in missing:
        print(f"{fixture}:{line}: no {check} finding, one expected")
    for line, check in extra:
        print(f"{fixture}:{line}: {check} finding not expected")
    if missing or extra:
        print("clang-tidy said:\n" + output)
        return 1
    print(f"{len(expected)} findings where expected, none elsewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
