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
normal shocks, 500 burn-in rows, seed 7272 (numpy default_rng)."""
import os
import sys

import numpy as np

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


def main() -> None:
    workdir = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, "pgarch_edge.csv"), "w") as f:
        f.write("y\n" + "\n".join(repr(float(v)) for v in simulate(rows)) + "\n")
    for label, option in (("default", ""), ("nlp", " optimizer=nlp")):
        with open(os.path.join(workdir, f"pgarch_edge_{label}.nuv"), "w") as f:
            f.write(f"proc kestrel data=pgarch_edge{option};\n model y = / garch=(q=1,p=1,type=pgarch);\nrun;\n")


if __name__ == "__main__":
    main()
