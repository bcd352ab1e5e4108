#!/usr/bin/python3
"""The peer of BM_HeteroFit (bench/hetero_bench.cpp): scipy's BFGS with an
analytic gradient on the same model and data shape, 100,000 rows of
y = 1 + 0.5 x1 - 0.7 x2 + e with the error's variance 0.64 exp(1.2 z1 - 0.8 z2)
(LINK=EXP, two HETERO variables; parameters b0 b1 b2 sigma eta1 eta2, the
variance sigma^2 exp(eta1 z1 + eta2 z2)). The start is the fit's: least
squares for b, its root mean squared error for sigma, 1e-6 for each eta.

    python3 bench/hetero_peer.py [ROUNDS]

Prints the smallest and the median CPU seconds of the optimisation alone
(the "core": minimize with its function and gradient calls; data made and
least squares before the clock starts), its calls, and the estimates."""
import statistics
import sys
import time

import numpy as np
from scipy.optimize import minimize

ROWS = 100_000
LOG_2PI = np.log(2 * np.pi)


def make_data(seed: int = 39):
    rng = np.random.default_rng(seed)
    x1 = 2 * rng.uniform(-1, 1, ROWS)
    x2 = rng.standard_normal(ROWS)
    z1 = rng.uniform(-1, 1, ROWS)
    z2 = 0.5 * rng.standard_normal(ROWS)
    y = 1.0 + 0.5 * x1 - 0.7 * x2 + 0.8 * np.exp(0.5 * (1.2 * z1 - 0.8 * z2)) * rng.standard_normal(ROWS)
    x = np.column_stack([np.ones(ROWS), x1, x2])
    z = np.column_stack([z1, z2])
    return x, y, z


def negative_log_likelihood(theta, x, y, z):
    b, sigma, eta = theta[:3], theta[3], theta[4:]
    e = y - x @ b
    log_h = np.log(sigma * sigma) + z @ eta
    h = np.exp(log_h)
    r = e * e / h
    value = 0.5 * (ROWS * LOG_2PI + log_h.sum() + r.sum())
    # d/d b: -e x / h; d/d log h: 0.5 (1 - e^2/h)
    w = e / h
    dlog = 0.5 * (1.0 - r)
    gradient = np.empty_like(theta)
    gradient[:3] = -(x.T @ w)
    gradient[3] = 2.0 * dlog.sum() / sigma
    gradient[4:] = z.T @ dlog
    return value, gradient


def fit(x, y, z):
    b, *_ = np.linalg.lstsq(x, y, rcond=None)
    mse = float(((y - x @ b) ** 2).mean())
    start = np.concatenate([b, [np.sqrt(mse)], [1e-6, 1e-6]])
    began = time.process_time()
    result = minimize(negative_log_likelihood, start, args=(x, y, z), jac=True, method="BFGS")
    return time.process_time() - began, result


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    x, y, z = make_data()
    times = []
    result = None
    for _ in range(rounds):
        seconds, result = fit(x, y, z)
        times.append(seconds)
    print(f"scipy BFGS core: min {min(times):.4f} s, median {statistics.median(times):.4f} s "
          f"({rounds} rounds); {result.nit} iterations, {result.nfev} calls; "
          f"log L {-result.fun:.6f}; estimates {np.array2string(result.x, precision=5)}")


if __name__ == "__main__":
    main()
