#!/usr/bin/env python3
"""Runs every example program of a Markdown file (the ```nuv blocks of
docs/reference.md and README.md) through nuv, with the example data sets as
WORK, and fails on an example that nuv cannot run: an exit code above 1 (an
error) or an ERROR line in the log.

Usage: check_reference_examples.py NUV DATA_DIRECTORY FILE.md...
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    nuv, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures, count = [], 0
    for path in sys.argv[3:]:
        text = open(path).read()
        for number, block in enumerate(re.findall(r"```nuv\n(.*?)```", text, re.S), start=1):
            count += 1
            with tempfile.TemporaryDirectory(prefix="nuv_docs_") as directory:
                program = os.path.join(directory, "example.nuv")
                with open(program, "w") as out:
                    out.write(block)
                # Output data sets go to a library of their own, so the examples leave no files behind.
                run = subprocess.run([nuv, "--work", data, "--lib", "out=" + directory, program],
                                     capture_output=True, text=True, timeout=120)
            errors = [line for line in run.stderr.splitlines() if line.startswith("ERROR")]
            if run.returncode > 1 or errors:
                failures.append("%s example %d (exit code %d): %s\n%s" % (
                    os.path.basename(path), number, run.returncode, errors[:3], block.strip()))
    for failure in failures:
        print("FAILED: " + failure)
    print("%d examples run, %d failed" % (count, len(failures)))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
