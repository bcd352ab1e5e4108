#!/usr/bin/env python3
"""Time and peak memory of one step with many statements, run by nuv as a
user runs it: N OUTPUT statements each naming a data set of its own, N
naming the same data set, and N MODEL statements with NOPRINT (the first 64
rows of examples/data/forecast.csv, model y = x1 x2).

Usage: many_statements.py NUV [N ...]   (default N: 1000 10000)
Prints one line per program: wall seconds, user and system CPU seconds,
peak RSS (KB), and whether the run left a temporary file.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "forecast.csv"


def programs(count):
    head = "proc kestrel data=forecast;\n   model y = x1 x2 / noprint;\n"
    return {
        "output, own data sets": head + "".join(f"   output out=o{i} p=p;\n" for i in range(count)) + "run;\n",
        "output, one data set": head + "   output out=o p=p;\n" * count + "run;\n",
        "noprint models": "proc kestrel data=forecast;\n" + "   model y = x1 x2 / noprint;\n" * count + "run;\n",
    }


def measure(nuv, program):
    with tempfile.TemporaryDirectory(prefix="nuv-many-") as work:
        work = pathlib.Path(work)
        shutil.copy(DATA, work / "forecast.csv")
        (work / "p.nuv").write_text(program)
        start = time.monotonic()
        process = subprocess.Popen([nuv, "--work", str(work), str(work / "p.nuv")], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        left = any(p.name.startswith(".") for p in work.iterdir())
        return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status), left


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    counts = [int(n) for n in argv[2:]] or [1000, 10000]
    for count in counts:
        for name, program in programs(count).items():
            wall, user, system, peak, code, left = measure(argv[1], program)
            print(f"{count:>6} {name:<22} {wall:8.2f} s wall {user:7.2f} s user {system:7.2f} s sys "
                  f"{peak:>9,} KB peak  exit {code}{'  TEMPORARY LEFT' if left else ''}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
