#!/usr/bin/python3
"""Whole-process CPU and wall time of build/nuv programs, run in
alternating rounds (so that the machine's load falls on every program
alike); the table gives the least and the median CPU seconds (user +
system of the child) and wall seconds of each.

    python3 bench/process_cpu_runs.py ROUNDS WORKDIR LABEL=NUV:PROGRAM [...]

Each LABEL names one nuv executable and one program file, run as
`NUV --work WORKDIR PROGRAM` with OPENBLAS_NUM_THREADS=1 and the listing
thrown away. Standard library only."""
import os
import statistics
import subprocess
import sys
import time


def run_once(nuv: str, workdir: str, program: str) -> tuple[float, float]:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    began = time.monotonic()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen([nuv, "--work", workdir, program], stdout=sink, stderr=sink, env=env)
        _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - began
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{nuv} {program} failed")
    return usage.ru_utime + usage.ru_stime, wall


def main() -> None:
    rounds, workdir = int(sys.argv[1]), sys.argv[2]
    runs = {}
    for item in sys.argv[3:]:
        label, rest = item.split("=", 1)
        nuv, program = rest.split(":", 1)
        runs[label] = (nuv, program)
    cpu = {label: [] for label in runs}
    wall = {label: [] for label in runs}
    for _ in range(rounds):
        for label, (nuv, program) in runs.items():
            seconds, elapsed = run_once(nuv, workdir, program)
            cpu[label].append(seconds)
            wall[label].append(elapsed)
    print(f"{'run':<24} {'CPU min':>8} {'CPU med':>8} {'wall min':>9} {'wall med':>9}   ({rounds} rounds)")
    for label in runs:
        print(f"{label:<24} {min(cpu[label]):8.3f} {statistics.median(cpu[label]):8.3f} "
              f"{min(wall[label]):9.3f} {statistics.median(wall[label]):9.3f}")


if __name__ == "__main__":
    main()
