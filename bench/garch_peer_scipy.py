#!/usr/bin/python3
"""The peer of the GARCH(1,1) fit: the same likelihood maximised by scipy's
L-BFGS-B with an analytic gradient, on the same CSV data set, timing only
the optimisation (the minimize call: CPU of this process, time.process_time).

    python3 bench/garch_peer_scipy.py write DIR ROWS          # DIR/garch_ROWS.csv and its two programs
    python3 bench/garch_peer_scipy.py fit CSV [ROUNDS]        # the peer's fit, least CPU of ROUNDS
    python3 bench/garch_peer_scipy.py compare DIR ROWS ROUNDS LABEL=NUV [LABEL=NUV ...]

`compare` runs, in each round and in turn, the peer's fit and every named
nuv on the GARCH program and on the least-squares program (CPU of the
child, user + system, by wait4), and prints the least of the rounds: the
core of a nuv is its GARCH run less its least-squares run (the CSV read,
least squares and start-up are in both), the ratio that core over the
peer's. Run it with OPENBLAS_NUM_THREADS=1.

The data: y = 2 + 0.7 x + e, e_t = sqrt(h_t) z_t, h_t = 0.3 + 0.15 e_(t-1)^2
+ 0.75 h_(t-1), z and x standard normal (numpy seed 38), written with 17
significant digits so that both programs read the same numbers. The
programs: DIR/garch_ROWS.nuv (`model y = x / garch=(q=1,p=1)`, the default
path), DIR/ols_ROWS.nuv (`model y = x`: the same step without the fit, whose
CPU is taken off the first's to give the fit's core).

The likelihood is the module's for GARCH(1,1) with normal innovations and
its default start-up: b from least squares, s0 = SSE / (n - 2), the
pre-sample e^2 and h both s0, h_t = omega + alpha e_(t-1)^2 + beta h_(t-1)
over rows 1..n, log L = -1/2 sum (ln h_t + e_t^2 / h_t + ln 2 pi). Start:
b of least squares, omega = s0, alpha = beta = 1e-6; bounds omega >= 1e-8,
alpha, beta in [0, 1] (beyond 1 the recursion overflows, and L-BFGS-B
stops at the first point whose objective is not finite; neither upper
bound is reached at the solution). The recursions (h and its derivatives) run through
scipy.signal.lfilter, so that no Python loop visits the rows."""
import os
import subprocess
import sys
import time

import numpy as np
from scipy.optimize import minimize
from scipy.signal import lfilter

OMEGA_FLOOR = 1.053671212772351e-8
LOG_TWO_PI = np.log(2 * np.pi)


def write(directory: str, rows: int) -> None:
    rng = np.random.default_rng(38)
    z = rng.standard_normal(rows)
    x = rng.standard_normal(rows)
    e = np.empty(rows)
    h, last = 2.0, 0.0
    for t in range(rows):
        h = 0.3 + 0.15 * last * last + 0.75 * h
        last = np.sqrt(h) * z[t]
        e[t] = last
    y = 2.0 + 0.7 * x + e
    np.savetxt(f"{directory}/garch_{rows}.csv", np.column_stack([y, x]), fmt="%.17g", delimiter=",",
               header="y,x", comments="")
    for name, model in (("garch", "model y = x / garch=(q=1,p=1);"), ("ols", "model y = x;")):
        with open(f"{directory}/{name}_{rows}.nuv", "w", encoding="ascii") as out:
            out.write(f"proc kestrel data=garch_{rows};\n  {model}\nrun;\n")


class Garch11:
    """-log L and its gradient over (b0, b1, omega, alpha, beta), into
    buffers allocated once (fresh arrays at every call cost more than the
    arithmetic at 1e6 rows)."""

    def __init__(self, y: np.ndarray, x: np.ndarray, s0: float):
        self.y, self.x, self.s0 = y, x, s0
        n = self.n = len(y)
        self.e = np.empty(n)
        self.e2 = np.empty(n)
        self.h = np.empty(n)
        self.work = np.empty(n)
        self.a = np.empty(n)
        # The driving terms of h and of its five derivatives: row 0 is h's
        # own, rows 1..5 those of b0, b1, omega, alpha, beta.
        self.terms = np.empty((6, n))
        self.terms[3] = 1.0

    def __call__(self, p: np.ndarray):
        b0, b1, omega, alpha, beta = p
        n, s0, e, e2, h, w, a, terms = self.n, self.s0, self.e, self.e2, self.h, self.work, self.a, self.terms
        np.multiply(self.x, -b1, out=e)
        e += self.y
        e -= b0
        np.multiply(e, e, out=e2)
        # Lagged e^2 (pre-sample s0) and the drive omega + alpha e2_(t-1).
        terms[4, 0] = s0
        terms[4, 1:] = e2[:-1]
        np.multiply(terms[4], alpha, out=terms[0])
        terms[0] += omega
        terms[0, 0] += beta * s0
        h[:] = lfilter([1.0], [1.0, -beta], terms[0])
        if not (np.all(h > 0) and np.isfinite(h[-1]) and np.all(np.isfinite(h))):
            return np.inf, np.zeros(5)
        np.log(h, out=w)
        value = 0.5 * np.sum(w)
        np.divide(e2, h, out=a)
        value += 0.5 * (np.sum(a) + n * LOG_TWO_PI)
        # dh/dtheta: the same filter of each term's derivative.
        terms[1, 0] = 0.0
        np.multiply(e[:-1], -2 * alpha, out=terms[1, 1:])
        terms[2, 0] = 0.0
        np.multiply(terms[1, 1:], self.x[:-1], out=terms[2, 1:])
        terms[5, 0] = s0
        terms[5, 1:] = h[:-1]
        dh = lfilter([1.0], [1.0, -beta], terms[1:], axis=1)
        # -d log L = 1/2 sum ((1 - e^2/h) dh / h) - sum e de / h, de = -(1, x).
        np.subtract(1.0, a, out=a)
        a *= 0.5
        a /= h
        np.divide(e, h, out=w)
        grad = dh @ a
        grad[0] -= np.sum(w)
        grad[1] -= np.dot(w, self.x)
        return value, grad


def fit(csv: str, rounds: int) -> float:
    data = np.loadtxt(csv, delimiter=",", skiprows=1)
    y, x = data[:, 0], data[:, 1]
    design = np.column_stack([np.ones_like(x), x])
    b, sse, _, _ = np.linalg.lstsq(design, y, rcond=None)
    s0 = float(sse[0]) / (len(y) - 2)
    start = np.array([b[0], b[1], s0, 1e-6, 1e-6])
    bounds = [(None, None), (None, None), (OMEGA_FLOOR, None), (0, 1), (0, 1)]
    best = None
    for _ in range(rounds):
        f = Garch11(y, x, s0)
        before = time.process_time()
        result = minimize(f, start, jac=True, method="L-BFGS-B", bounds=bounds)
        cpu = time.process_time() - before
        best = cpu if best is None else min(best, cpu)
    print(f"rows {len(y)} cpu_s {best:.4f} nfev {result.nfev} nit {result.nit} "
          f"loglik {-result.fun:.10f} params {' '.join(f'{v:.8g}' for v in result.x)} ({result.message})")
    return best


def nuv_cpu(nuv: str, directory: str, program: str) -> float:
    with open(os.devnull, "wb") as devnull:
        child = subprocess.Popen([nuv, "--work", directory, os.path.join(directory, program)], stdout=devnull,
                                 stderr=devnull, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        raise SystemExit(f"{nuv} {program}: exit status {status}")
    return usage.ru_utime + usage.ru_stime


def compare(directory: str, rows: int, rounds: int, binaries: list) -> None:
    peer = []
    runs = {(label, program): [] for label, _ in binaries for program in ("garch", "ols")}
    for _ in range(rounds):
        peer.append(fit(f"{directory}/garch_{rows}.csv", 1))
        for label, nuv in binaries:
            for program in ("garch", "ols"):
                runs[(label, program)].append(nuv_cpu(nuv, directory, f"{program}_{rows}.nuv"))
    least_peer = min(peer)
    print(f"peer (scipy L-BFGS-B, the optimisation alone): least {least_peer:.4f} s of {rounds} rounds")
    for label, _ in binaries:
        garch, ols = min(runs[(label, "garch")]), min(runs[(label, "ols")])
        core = garch - ols
        print(f"{label}: GARCH process {garch:.3f} s, least squares process {ols:.3f} s, core {core:.3f} s, "
              f"core / peer {core / least_peer:.2f}")


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "fit":
        fit(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 5)
    else:
        compare(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]),
                [tuple(arg.split("=", 1)) for arg in sys.argv[5:]])
