#!/usr/bin/env python3
"""Runs every example program (examples/*.nuv) as the README and the
examples' own comments say, with WORK the example data (a copy of it) and
library OUT a folder of its own, and fails when a run adds a file to the data
folder or changes one: the data sets an example writes belong in OUT, not
among the examples' data.

Usage: check_examples_leave_data.py NUV EXAMPLES_DIRECTORY
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def snapshot(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    nuv, examples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    programs = sorted(glob.glob(os.path.join(examples, "*.nuv")))
    failures = []
    for program in programs:
        with tempfile.TemporaryDirectory(prefix="nuv_examples_") as directory:
            data, out = os.path.join(directory, "data"), os.path.join(directory, "out")
            shutil.copytree(os.path.join(examples, "data"), data)
            os.mkdir(out)
            before = snapshot(data)
            run = subprocess.run([nuv, "--work", data, "--lib", "out=" + out, program], capture_output=True,
                                 text=True, timeout=300)
            after = snapshot(data)
            added = sorted(set(after) - set(before))
            changed = sorted(name for name in before if after.get(name) != before[name])
            name = os.path.basename(program)
            if run.returncode > 1:
                failures.append(f"{name}: exit code {run.returncode}: {run.stderr.strip()[-300:]}")
            if added or changed:
                failures.append(f"{name}: wrote into the data folder: added {added}, changed {changed}")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{len(programs)} example programs run, {len(failures)} failures")
    return 1 if failures or not programs else 0


if __name__ == "__main__":
    sys.exit(main())
