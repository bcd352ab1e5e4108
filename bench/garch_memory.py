#!/usr/bin/python3
"""Peak resident memory of GARCH(1,1) steps on a large CSV data set, as a
multiple of the file's size.

    python3 bench/garch_memory.py write DIR [ROWS]          # DIR/gmem.csv and the programs
    python3 bench/garch_memory.py measure DIR ROUNDS LABEL=NUV [LABEL=NUV ...]

The data (numpy seed 75): r = 0.05 + e and y = 2 + 0.7 x + e, where
e_t = sqrt(h_t) z_t, h_t = 0.3 + 0.15 e_(t-1)^2 + 0.75 h_(t-1), written
with 6 significant digits (4,000,000 rows by default). The programs:
gmem_r.nuv (`model r = / garch=(q=1,p=1)` on a file of r alone),
gmem_x.nuv (`model y = x / garch=(q=1,p=1)` on a file of y and x) and
the least-squares steps on the same files. `measure` runs each program
under /usr/bin/time -v in alternating rounds and prints the least maximum
resident set of each, in MB and as a multiple of its file's size."""
import os
import subprocess
import sys

import numpy as np

PROGRAMS = {
    "r_garch": ("gmem_r", "model r = / garch=(q=1,p=1);"),
    "r_ols": ("gmem_r", "model r = ;"),
    "x_garch": ("gmem_x", "model y = x / garch=(q=1,p=1);"),
    "x_ols": ("gmem_x", "model y = x;"),
}


def simulate(rows: int) -> tuple[np.ndarray, np.ndarray]:
    rng = np.random.default_rng(75)
    z = rng.standard_normal(rows)
    x = rng.standard_normal(rows)
    e = np.empty(rows)
    h, last = 2.0, 0.0
    for t in range(rows):
        h = 0.3 + 0.15 * last * last + 0.75 * h
        last = (h ** 0.5) * z[t]
        e[t] = last
    return e, x


def write(directory: str, rows: int) -> None:
    e, x = simulate(rows)
    np.savetxt(f"{directory}/gmem_r.csv", (0.05 + e)[:, None], fmt="%.6g", header="r", comments="")
    np.savetxt(f"{directory}/gmem_x.csv", np.column_stack([2.0 + 0.7 * x + e, x]), fmt="%.6g",
               delimiter=",", header="y,x", comments="")
    for label, (data, model) in PROGRAMS.items():
        with open(f"{directory}/{label}.nuv", "w", encoding="ascii") as out:
            out.write(f"proc kestrel data={data};\n  {model}\nrun;\n")


def peak_mb(nuv: str, directory: str, program: str) -> float:
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    done = subprocess.run(["/usr/bin/time", "-v", nuv, "--work", directory, program], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1000.0
    raise SystemExit("no maximum resident set in the output of /usr/bin/time")


def measure(directory: str, rounds: int, nuvs: dict[str, str]) -> None:
    least: dict[tuple[str, str], float] = {}
    for _ in range(rounds):
        for label in PROGRAMS:
            for name, nuv in nuvs.items():
                mb = peak_mb(nuv, directory, f"{directory}/{label}.nuv")
                least[(name, label)] = min(mb, least.get((name, label), mb))
    print(f"{'nuv':<10} {'program':<10} {'peak MB':>9} {'x CSV':>7}")
    for (name, label), mb in least.items():
        csv_mb = os.path.getsize(f"{directory}/{PROGRAMS[label][0]}.csv") / 1e6
        print(f"{name:<10} {label:<10} {mb:9.1f} {mb / csv_mb:7.2f}")


def main() -> None:
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 4_000_000)
    elif sys.argv[1] == "measure":
        measure(sys.argv[2], int(sys.argv[3]), dict(item.split("=", 1) for item in sys.argv[4:]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
