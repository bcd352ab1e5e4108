#!/usr/bin/env python3
"""Compares two builds of one Google Benchmark executable row by row.

On a shared machine the load changes from minute to minute, so the two
executables are run alternately, one row at a time, ROUNDS times each with
REPETITIONS repetitions per run; a row's time is its smallest CPU time over
all of them. The table gives both
times, their ratio and the row's user counters, which must be the same in
both builds (the count of rows whose counters differ is printed too); the
last line is the geometric mean of the ratios.

Usage: compare_benchmarks.py BASE_EXE NEW_EXE [--rounds N] [--repetitions N] [--min-time S]
                             [--filter REGEX]
"""
import argparse
import json
import math
import subprocess


def run(exe, name_filter, min_time, repetitions=1):
    out = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_min_time={min_time}",
                          f"--benchmark_repetitions={repetitions}", f"--benchmark_filter={name_filter}"],
                         capture_output=True, text=True, check=True).stdout
    return [row for row in json.loads(out)["benchmarks"] if row.get("run_type", "iteration") == "iteration"]


def counters(row):
    skip = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit"}
    return {k: v for k, v in row.items() if k not in skip}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.02")
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()

    names = [row["name"] for row in run(args.base, args.filter, "0.001")]
    logs = []
    differing = 0
    print(f"{'benchmark':34s} {'base ns':>10s} {'new ns':>10s} {'new/base':>8s}  counters")
    for name in names:
        exact = "^" + name + "$"
        best = {"base": math.inf, "new": math.inf}
        seen = {}
        for r in range(args.rounds):
            order = (("base", args.base), ("new", args.new)) if r % 2 == 0 else (("new", args.new),
                                                                                 ("base", args.base))
            for tag, exe in order:
                for row in run(exe, exact, args.min_time, args.repetitions):
                    best[tag] = min(best[tag], row["cpu_time"])
                    seen[tag] = counters(row)
        ratio = best["new"] / best["base"]
        logs.append(math.log(ratio))
        same = seen["base"] == seen["new"]
        differing += not same
        shown = " ".join(f"{k}={v:g}" for k, v in sorted(seen["new"].items()))
        print(f"{name:34s} {best['base']:10.0f} {best['new']:10.0f} {ratio:8.3f}  {shown}"
              + ("" if same else f"  DIFFERENT from base: {seen['base']}"), flush=True)
    print(f"rows {len(logs)}, rows whose counters differ {differing}, "
          f"geometric mean new/base {math.exp(sum(logs) / len(logs)):.3f}")


if __name__ == "__main__":
    main()
