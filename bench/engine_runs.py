#!/usr/bin/python3
"""Whole-process CPU of build/nuv on the runs the engine's load and set-up
cost shows in: a 1,000,000-row least-squares step (no nonlinear model, so
no engine), and GARCH(1,1) over 1,000 BY groups of 500 rows on the default
engine and on OPTIMIZER=NLP. Each named program (LABEL=PATH) runs in
alternating rounds; the table gives the least and the median CPU seconds
(user + system of the child) of each.

    python3 bench/engine_runs.py DIR ROUNDS LABEL=NUV [LABEL=NUV ...]

DIR receives the data (written once, fixed by the seed). Standard library
only: the data are simulated here."""
import math
import os
import random
import statistics
import subprocess
import sys

OLS_ROWS = 1_000_000
GROUPS = 1000
GROUP_ROWS = 500


def write_data(directory: str) -> None:
    rng = random.Random(20261216)
    ols = os.path.join(directory, "ols.csv")
    if not os.path.exists(ols):
        with open(ols, "w", encoding="ascii") as out:
            out.write("y,x1,x2\n")
            for _ in range(OLS_ROWS):
                x1, x2 = rng.gauss(0, 1), rng.gauss(0, 1)
                out.write(f"{1 + 0.5 * x1 - 0.25 * x2 + rng.gauss(0, 1):.6g},{x1:.6g},{x2:.6g}\n")
    groups = os.path.join(directory, "groups.csv")
    if not os.path.exists(groups):
        with open(groups, "w", encoding="ascii") as out:
            out.write("g,r\n")
            for g in range(1, GROUPS + 1):
                h, e = 1.0, 0.0
                for _ in range(GROUP_ROWS):
                    h = 0.1 + 0.1 * e * e + 0.8 * h
                    e = math.sqrt(h) * rng.gauss(0, 1)
                    out.write(f"{g},{0.2 + e:.6g}\n")
    programs = {
        "ols_1e6": "proc kestrel data=ols;\n  model y = x1 x2;\nrun;\n",
        "garch_by_default": "proc kestrel data=groups noprint;\n  by g;\n  model r = / garch=(q=1,p=1);\nrun;\n",
        "garch_by_nlp": "proc kestrel data=groups noprint optimizer=nlp;\n  by g;\n"
        "  model r = / garch=(q=1,p=1);\nrun;\n",
    }
    for name, text in programs.items():
        with open(os.path.join(directory, name + ".nuv"), "w", encoding="ascii") as out:
            out.write(text)


def cpu_seconds(nuv: str, directory: str, program: str) -> float:
    with open(os.devnull, "wb") as devnull:
        child = subprocess.Popen([nuv, "--work", directory, os.path.join(directory, program + ".nuv")],
                                 stdout=devnull, stderr=devnull, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
        _, status, usage = os.wait4(child.pid, 0)
    # 1: the step ended with warnings (a BY group whose fit is questionable).
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"{nuv} {program}: exit status {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime


def main() -> None:
    directory, rounds = sys.argv[1], int(sys.argv[2])
    binaries = [arg.split("=", 1) for arg in sys.argv[3:]]
    os.makedirs(directory, exist_ok=True)
    write_data(directory)
    names = ["ols_1e6", "garch_by_default", "garch_by_nlp"]
    times = {(label, name): [] for label, _ in binaries for name in names}
    for _ in range(rounds):
        for name in names:
            for label, nuv in binaries:
                times[(label, name)].append(cpu_seconds(nuv, directory, name))
    print(f"{'program':<18} {'binary':<10} {'least':>8} {'median':>8}  (CPU seconds, {rounds} rounds)")
    for name in names:
        for label, _ in binaries:
            t = times[(label, name)]
            print(f"{name:<18} {label:<10} {min(t):8.3f} {statistics.median(t):8.3f}")


if __name__ == "__main__":
    main()
