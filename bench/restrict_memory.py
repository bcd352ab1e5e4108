#!/usr/bin/env python3
"""Peak memory of a least-squares model with many RESTRICT equations.

Writes a program with N equations on `model y = x1 x2` over
examples/data/quickstart.csv, either the same equation N times
(`identical`) or N distinct equations that all hold at one point
(`distinct`: a_i x1 + b_i x2 = a_i 1.4 - b_i 0.7), runs it and reports the
peak resident set size of the whole run (the child's ru_maxrss) and its
time. Usage:

    python3 bench/restrict_memory.py --nuv build/nuv [--counts 1000 3000 10000]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "examples", "data")


def equations(kind, count):
    if kind == "identical":
        return ["x1 + x2 = 0.7"] * count
    rows = []
    for i in range(count):
        a = 1 + (i % 97) / 8.0
        b = 1 + (i // 97) / 16.0
        rows.append(f"{a:g}*x1 + {b:g}*x2 = {a * 1.4 - b * 0.7:.12g}")
    return rows


def program(kind, count):
    lines = ["proc kestrel data=quickstart;", "   model y = x1 x2;"]
    lines += [f"   restrict {e};" for e in equations(kind, count)]
    lines.append("run;")
    return "\n".join(lines) + "\n"


def measure(nuv, kind, count):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "restrict.nuv")
        with open(path, "w") as f:
            f.write(program(kind, count))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        done = subprocess.run([nuv, "--lib", f"work={DATA}", "--work", folder, path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{kind} {count}: exit {done.returncode}\n{done.stderr[-2000:]}")
    # ru_maxrss of the children is the largest of them: one run per process.
    return max(after.ru_maxrss, before.ru_maxrss) / 1024.0, elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nuv", required=True)
    parser.add_argument("--counts", type=int, nargs="+", default=[1000, 3000, 10000])
    args = parser.parse_args()
    print(f"{'equations':>10} {'kind':>10} {'peak RSS MB':>12} {'seconds':>8}")
    for count in args.counts:
        for kind in ("identical", "distinct"):
            # A fresh interpreter per run: ru_maxrss of the children is a maximum.
            out = subprocess.run([sys.executable, __file__, "--one", args.nuv, kind, str(count)],
                                 capture_output=True, text=True, check=True).stdout.split()
            print(f"{count:>10} {kind:>10} {float(out[0]):>12.1f} {float(out[1]):>8.2f}", flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--one":
        rss, seconds = measure(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        print(rss, seconds)
    else:
        main()
