#!/usr/bin/python3
"""Writes the whole-process benchmark data set: 1,000,000 rows of y, x1-x10
and c, a CLASS variable of 200 levels (integers 1-200), as DIR/big.csv.

    python3 bench/write_step_data.py DIR [ROWS]

The values are fixed by the seed, so two runs write the same file."""
import sys

import numpy as np

REGRESSORS = 10
LEVELS = 200


def main() -> None:
    directory = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rng = np.random.default_rng(20261215)
    x = rng.standard_normal((rows, REGRESSORS))
    level = rng.integers(1, LEVELS + 1, rows)
    y = 1.0 + x @ (0.1 * np.arange(1, REGRESSORS + 1)) + 0.01 * level + rng.standard_normal(rows)
    table = np.column_stack([y, x])
    header = ",".join(["y"] + [f"x{j}" for j in range(1, REGRESSORS + 1)] + ["c"])
    with open(f"{directory}/big.csv", "w", encoding="ascii") as out:
        out.write(header + "\n")
        for values, c in zip(table, level):
            out.write(",".join(f"{v:.6g}" for v in values) + f",{c}\n")


if __name__ == "__main__":
    main()
