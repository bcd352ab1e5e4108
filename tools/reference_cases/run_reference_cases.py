#!/usr/bin/env python3
"""Runs the reference cases (validation/check.py of the shared folder beside
the repository) against a build: passes its arguments on and returns its exit
status. Without the shared folder the test cannot run: it says so and exits
with SKIP_EXIT_CODE, which ctest reports as skipped, never as passed.

Usage: run_reference_cases.py VALIDATION_DIR --nuv PATH [--optimizer NLP] [CASE ...]"""
import os
import subprocess
import sys

SKIP_EXIT_CODE = 77


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    validation = sys.argv[1]
    check = os.path.join(validation, "check.py")
    if not os.path.isfile(check):
        print(f"SKIPPED: no reference cases at {validation} (the shared folder is not beside the repository)")
        return SKIP_EXIT_CODE
    return subprocess.run([sys.executable, check] + sys.argv[2:]).returncode


if __name__ == "__main__":
    sys.exit(main())
