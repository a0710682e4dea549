"""Prints the cases of one end-to-end file, one `Class.test_name` a line, for
CTest (tests/e2e/CMakeLists.txt): each case is a test of its own, so that
CTest can spread them and a failure names its case."""

import os
import sys
import unittest


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test.id().split(".", 1)[1]


def main(script):
    folder, name = os.path.split(os.path.abspath(script))
    sys.path.insert(0, folder)
    loaded = unittest.defaultTestLoader.loadTestsFromName(os.path.splitext(name)[0])
    if unittest.defaultTestLoader.errors:
        sys.exit("\n".join(unittest.defaultTestLoader.errors))
    for case in cases(loaded):
        print(case)


if __name__ == "__main__":
    main(sys.argv[1])
