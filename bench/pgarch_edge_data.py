#!/usr/bin/python3
"""A simulated PGARCH(1,1) series far from the edge |PARCHB1| = 1 of the
power term, and the programs that fit it on both optimisation paths: the
cost of the search next to that edge after a converged fit, which runs
after every converged PGARCH(1,1) end.

    /usr/bin/python3 bench/pgarch_edge_data.py WORKDIR [ROWS]
    /usr/bin/python3 bench/process_cpu_runs.py 7 WORKDIR \\
        main=MAIN/nuv:WORKDIR/pgarch_edge_default.nuv this=build/nuv:WORKDIR/pgarch_edge_default.nuv \\
        main_nlp=MAIN/nuv:WORKDIR/pgarch_edge_nlp.nuv this_nlp=build/nuv:WORKDIR/pgarch_edge_nlp.nuv

h_t^l = 0.05 + 0.08 (|e| - 0.26 e)^(2l) + 0.86 h_(t-1)^l with l = 0.9,
normal shocks, 500 burn-in rows, seed 7272 (numpy default_rng).

Also pgarch_edge_by.csv and pgarch_edge_by_{default,nlp}.nuv: the first
600 rows of twelve PGARCH series of tools/maxima_check's batch (some near
the edge, where held runs are taken) as BY groups, every 97th response
missing, two MODEL statements a step and a CLASS model: the listings must
not change with the cost of the search."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "maxima_check"))
import garch_maxima  # noqa: E402  (the batch's simulated series)

W, A, C, B, LAMBDA = 0.05, 0.08, 0.26, 0.86, 0.9
BURN = 500
SEED = 7272


def simulate(rows: int) -> np.ndarray:
    z = np.random.default_rng(SEED).standard_normal(rows + BURN)
    e = np.empty(rows + BURN)
    h, prev = 1.0, 0.0
    for t in range(rows + BURN):
        h = (W + A * (abs(prev) - C * prev) ** (2 * LAMBDA) + B * h ** LAMBDA) ** (1 / LAMBDA)
        prev = np.sqrt(h) * z[t]
        e[t] = prev
    return 0.05 + e[BURN:]


BY_SERIES = (6, 7, 14, 15, 22, 23, 30, 31, 238, 247, 254, 334)
BY_ROWS = 600


def write_by_groups(workdir: str) -> None:
    lines = []
    for group, series in enumerate(BY_SERIES):
        _, kind, student, rows, seed = garch_maxima.batch(series + 1)[series]
        y = garch_maxima.simulate(kind, student, rows, seed)[:BY_ROWS]
        for k, value in enumerate(y):
            shown = "" if k % 97 == 13 else repr(float(value))
            lines.append(f"{group},{'a' if k % 2 else 'b'},{(k % 7) / 7.0},{shown}")
    with open(os.path.join(workdir, "pgarch_edge_by.csv"), "w") as f:
        f.write("grp,c,x,y\n" + "\n".join(lines) + "\n")
    for label, option in (("default", ""), ("nlp", " optimizer=nlp")):
        with open(os.path.join(workdir, f"pgarch_edge_by_{label}.nuv"), "w") as f:
            f.write(f"proc kestrel data=pgarch_edge_by{option};\n by grp;\n"
                    " model y = / garch=(q=1,p=1,type=pgarch);\n"
                    " model y = x / garch=(q=1,p=1,type=pgarch) dist=t;\nrun;\n"
                    f"proc kestrel data=pgarch_edge_by{option};\n class c;\n"
                    " model y = c / garch=(q=1,p=1,type=pgarch);\nrun;\n")


def main() -> None:
    workdir = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, "pgarch_edge.csv"), "w") as f:
        f.write("y\n" + "\n".join(repr(float(v)) for v in simulate(rows)) + "\n")
    for label, option in (("default", ""), ("nlp", " optimizer=nlp")):
        with open(os.path.join(workdir, f"pgarch_edge_{label}.nuv"), "w") as f:
            f.write(f"proc kestrel data=pgarch_edge{option};\n model y = / garch=(q=1,p=1,type=pgarch);\nrun;\n")
    write_by_groups(workdir)


if __name__ == "__main__":
    main()
