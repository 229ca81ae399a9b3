#!/usr/bin/env python3
"""Lists the tests of the last test run that were skipped, each with the
reason it printed, from the JUnit file that ctest wrote (the dev test preset
writes one).

usage: skipped-tests.py RESULTS_XML
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest's "FILE:LINE: Skipped" line is followed by the reason; a script
# run as a test says "skipped: REASON".
GTEST_SKIP = re.compile(r"^.*: Skipped\n(.+)$", re.MULTILINE)
SCRIPT_SKIP = re.compile(r"^skipped: (.+)$", re.MULTILINE)


def reason(output):
    found = GTEST_SKIP.search(output) or SCRIPT_SKIP.search(output)
    return found.group(1).strip() if found else "(it gave no reason)"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    path = sys.argv[1]
    if not os.path.exists(path):
        print(f"skipped tests: no test results in {path} (run the tests first)")
        return
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
        skipped = [(case.get("name"), reason(case.findtext("system-out") or ""))
                   for case in cases if case.find("skipped") is not None]
    except ElementTree.ParseError as error:
        sys.exit(f"skipped tests: cannot read {path}: {error}")
    if not skipped:
        print("skipped tests: none")
        return
    print(f"skipped tests ({len(skipped)}), and why:")
    for name, why in skipped:
        print(f"  {name}: {why}")


if __name__ == "__main__":
    main()
