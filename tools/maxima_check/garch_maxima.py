#!/usr/bin/python3
"""An independent check of the maxima that build/nuv reaches on GARCH-family fits.

The log likelihood of `model y = / garch=(q=1,p=1[,type=...]) [dist=t]` is written here from the model's
definition (one ARCH and one GARCH lag, an intercept-only mean), with the program's pre-sample rules:
  s0 = the least-squares MSE (SSE / (n - 1)); e_t = y_t - mu
  GARCH (default, Nelson-Cao):  h_t = w + a e_(t-1)^2 + b h_(t-1);  e_(-1)^2 = s0, h_(-1) = (w + a s0) / (1 - b)
  TGARCH:  h_t = w + (a + g [e_(t-1) < 0]) e_(t-1)^2 + b h_(t-1);  first row: w + (a + g/2) s0 + b s0
  EGARCH:  ln h_t = w + a (th z_(t-1) + |z_(t-1)| - sqrt(2/pi)) + b ln h_(t-1);  first row: w + b ln s0
  PGARCH:  h_t^l = w + a (|e_(t-1)| - c e_(t-1))^(2l) + b h_(t-1)^l;
           first row: w + a s0^l ((1+c)^(2l) + (1-c)^(2l)) / 2 + b s0^l
  density: normal, or the standardised Student t with nu = 1 / TDFI degrees of freedom.
It is maximised from several starts (a grid of 15 persistence and ARCH/GARCH splits and both of the program's
ends) with L-BFGS-B inside the program's bounds, the three best ends polished (L-BFGS-B restarted, then
Nelder-Mead); the best maximum found is compared
with the program's ends on the default path and with OPTIMIZER=NLP.

  python3 tools/maxima_check/garch_maxima.py --nuv build/nuv --work /tmp/maxima_batch [--series 400] [--jobs 2]

The simulated series are made from fixed seeds (seed = 7200 + series index); see README.md.
"""
import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys

import numpy as np
from scipy.optimize import minimize
from scipy.signal import lfilter
from scipy.special import gammaln

SQRT_2_OVER_PI = math.sqrt(2.0 / math.pi)
POSITIVE_MARGIN = 1e-8
BELOW_ONE = 1.0 - 1e-8
LARGEST_TDFI = 0.5 - 1e-8
# The program's PGARCH likelihood is defined only inside the edge |PARCHB1| = 1 of the power term (on the edge a
# residual of one sign enters as 0^(2 LAMBDA)): the maximiser keeps PARCHB1 within the largest double below 1 in
# magnitude, the program's own region, so that a best point on the edge itself is not counted as one the program
# could have reached.
INSIDE_EDGE = float(np.nextafter(1.0, 0.0))
H_MIN, H_MAX = 1.110223024625157e-12, 1e12

KINDS = {"garch": None, "tgarch": "tgarch", "egarch": "egarch", "pgarch": "pgarch"}


def names_of(kind, student):
    names = {"garch": ["Intercept", "ARCH0", "ARCH1", "GARCH1"],
             "tgarch": ["Intercept", "TARCHA0", "TARCHA1", "TARCHB1", "TGARCH1"],
             "egarch": ["Intercept", "EARCH0", "EARCH1", "EGARCH1", "THETA"],
             "pgarch": ["Intercept", "PARCHA0", "PARCHA1", "PARCHB1", "PGARCH1", "LAMBDA"]}[kind]
    return names + (["TDFI"] if student else [])


def bounds_of(kind, student):
    big = None
    b = {"garch": [(big, big), (POSITIVE_MARGIN, big), (0.0, big), (0.0, BELOW_ONE)],
         "tgarch": [(big, big), (0.0, big), (0.0, big), (big, big), (0.0, big)],
         "egarch": [(big, big), (big, big), (big, big), (big, big), (big, big)],
         "pgarch": [(big, big), (0.0, big), (0.0, big), (-INSIDE_EDGE, INSIDE_EDGE), (0.0, big),
                    (POSITIVE_MARGIN, big)]}[kind]
    return b + ([(POSITIVE_MARGIN, LARGEST_TDFI)] if student else [])


def variances(kind, p, e, s0):
    """The conditional variances h_t, or None where the likelihood is not defined."""
    n = len(e)
    with np.errstate(all="ignore"):
        if kind == "garch":
            w, a, b = p[1], p[2], p[3]
            if not b < 1.0:
                return None
            lagged = np.empty(n)
            lagged[0] = s0
            lagged[1:] = e[:-1] ** 2
            h_pre = (w + a * s0) / (1.0 - b)
            h = lfilter([1.0], [1.0, -b], w + a * lagged, zi=[b * h_pre])[0]
        elif kind == "tgarch":
            w, a, g, b = p[1], p[2], p[3], p[4]
            if a + g < 0:  # the program's row: the variance after a negative innovation
                return None
            drive = np.empty(n)
            drive[0] = (a + g / 2.0) * s0
            prev = e[:-1]
            drive[1:] = (a + g * (prev < 0)) * prev ** 2
            h = lfilter([1.0], [1.0, -b], w + drive, zi=[b * s0])[0]
        elif kind == "pgarch":
            w, a, c, b, lam = p[1], p[2], p[3], p[4], p[5]
            if not abs(c) < 1.0:
                return None
            drive = np.empty(n)
            drive[0] = 0.5 * a * s0 ** lam * ((1 + c) ** (2 * lam) + (1 - c) ** (2 * lam))
            prev = e[:-1]
            base = np.abs(prev) - c * prev
            if np.any(base < 0):
                return None
            drive[1:] = a * base ** (2 * lam)
            s = lfilter([1.0], [1.0, -b], w + drive, zi=[b * s0 ** lam])[0]
            if np.any(~(s > 0)):
                return None
            h = s ** (1.0 / lam)
        else:  # egarch: a loop, z depends on h
            w, a, b, th = p[1], p[2], p[3], p[4]
            h = np.empty(n)
            lh_prev = math.log(s0)
            lh = w + b * lh_prev
            for t in range(n):
                if t > 0:
                    z = e[t - 1] / math.sqrt(h[t - 1])
                    lh = w + a * (th * z + abs(z) - SQRT_2_OVER_PI) + b * lh_prev
                if lh > 700:
                    return None
                h[t] = math.exp(lh)
                lh_prev = lh
    if not np.all(np.isfinite(h)) or np.any(h < H_MIN) or np.any(h > H_MAX):
        return None
    return h


def log_likelihood(kind, student, p, y, s0):
    e = y - p[0]
    h = variances(kind, p, e, s0)
    if h is None:
        return -np.inf
    n = len(y)
    if student:
        nu = 1.0 / p[-1]
        r2 = e * e
        return float(n * (gammaln((nu + 1) / 2) - gammaln(nu / 2) - 0.5 * math.log(math.pi))
                     - 0.5 * np.sum(np.log(nu - 2) + np.log(h)) - 0.5 * (nu + 1) * np.sum(np.log1p(r2 / (h * (nu - 2)))))
    return float(-0.5 * (np.sum(np.log(h)) + np.sum(e * e / h) + n * math.log(2 * math.pi)))


def clip(x, bounds):
    return np.array([min(max(v, lo if lo is not None else -np.inf), hi if hi is not None else np.inf)
                     for v, (lo, hi) in zip(x, bounds)])


def local_maximum(kind, student, start, y, s0, polish=True):
    bounds = bounds_of(kind, student)
    start = clip(np.asarray(start, float), bounds)

    def f(x):
        v = log_likelihood(kind, student, x, y, s0)
        return 1e30 if not np.isfinite(v) else -v

    if f(start) >= 1e30:
        return None
    best = None
    x = start
    for _ in range(3 if polish else 1):  # L-BFGS-B restarted from its own end
        r = minimize(f, x, method="L-BFGS-B", bounds=bounds, options={"maxiter": 3000, "ftol": 1e-15, "gtol": 1e-9})
        x = r.x
        if best is not None and abs(best - r.fun) < 1e-10:
            break
        best = r.fun
    if polish:  # then Nelder-Mead's polish inside the bounds
        r2 = minimize(lambda z: f(clip(z, bounds)), x, method="Nelder-Mead",
                      options={"maxiter": 4000, "xatol": 1e-10, "fatol": 1e-12})
        xb = clip(r2.x, bounds)
        if f(xb) < f(x):
            x = xb
    return x, -f(x)


def starts_of(kind, student, y, s0, truth):
    mu = float(np.mean(y))
    out = []
    if truth is not None:
        out.append(list(truth))
    for pers in (0.5, 0.8, 0.9, 0.95, 0.99):
        for share in (0.5, 0.8, 0.95):
            a, b = pers * (1 - share), pers * share
            if kind == "garch":
                p = [mu, s0 * (1 - pers), a, b]
            elif kind == "tgarch":
                p = [mu, s0 * (1 - pers), a / 2, a, b]
            elif kind == "egarch":
                p = [mu, math.log(s0) * (1 - b), a + 0.1, b, -0.2]
            else:
                p = [mu, math.sqrt(s0) * (1 - pers), a, 0.0, b, 0.5]
            if student:
                p.append(0.15)
            out.append(p)
    return out


def simulate(kind, student, n, seed):
    rng = np.random.default_rng(seed)
    nu = 6.0
    burn = 500
    z = rng.standard_normal(n + burn)
    if student:
        z = z / np.sqrt(rng.chisquare(nu, n + burn) / nu) / math.sqrt(nu / (nu - 2))
    pers = rng.uniform(0.80, 0.995)
    alpha = rng.uniform(0.03, 0.2) * pers
    if kind == "egarch":
        w, a, b, th = 0.0, 0.1 + 0.2 * rng.random(), pers, -0.4 + 0.8 * rng.random()
        truth = None
    elif kind == "tgarch":
        w, a, g, b = 0.05, alpha / 2, alpha, max(pers - alpha, 0.0)
    elif kind == "pgarch":
        w, a, c, b, lam = 0.05, alpha, -0.3 + 0.6 * rng.random(), max(pers - alpha, 0.0), 0.5 + rng.random()
    else:
        w, a, b = 0.05, alpha, max(pers - alpha, 0.0)
    e = np.empty(n + burn)
    h = 1.0
    lh = 0.0
    prev = 0.0
    for t in range(n + burn):
        if kind == "garch":
            h = w + a * prev ** 2 + b * h
        elif kind == "tgarch":
            h = w + (a + g * (prev < 0)) * prev ** 2 + b * h
        elif kind == "pgarch":
            h = (w + a * (abs(prev) - c * prev) ** (2 * lam) + b * h ** lam) ** (1 / lam)
        else:
            zz = prev / math.sqrt(h) if t > 0 else 0.0
            lh = w + a * (th * zz + abs(zz) - SQRT_2_OVER_PI) + b * lh
            h = math.exp(lh)
        prev = math.sqrt(h) * z[t]
        e[t] = prev
    return 0.05 + e[burn:]


def batch(count):
    """The simulated batch: kind, Student t, rows and seed of each series."""
    # EGARCH is fitted with normal errors only (DIST=T is not available with it).
    kinds = [("garch", False), ("garch", True), ("tgarch", False), ("tgarch", True), ("egarch", False),
             ("egarch", False), ("pgarch", False), ("pgarch", True)]
    sizes = (300, 500, 1000, 2000, 5000)
    out = []
    for i in range(count):
        kind, student = kinds[i % len(kinds)]
        n = sizes[(i // len(kinds)) % len(sizes)]
        out.append((i, kind, student, n, 7200 + i))
    return out


def nuv_fit(nuv, work, name, kind, student, nlp):
    typ = "" if kind == "garch" else f",type={kind}"
    dist = " dist=t" if student else ""
    opt = " optimizer=nlp" if nlp else ""
    program = os.path.join(work, f"{name}{'_nlp' if nlp else ''}.nuv")
    report = program[:-4] + ".json"
    with open(program, "w") as f:
        f.write(f"proc kestrel data={name}{opt}; model y = / garch=(q=1,p=1{typ}){dist}; run;\n")
    r = subprocess.run([nuv, "--lib", f"work={work}", "--json", report, program], capture_output=True, text=True)
    try:
        data = json.load(open(report))
    except (OSError, ValueError):
        return None
    fit = {"log": r.stderr, "ll": None, "estimates": {}, "status": None}

    def walk(o):
        if isinstance(o, dict):
            path = o.get("path") or []
            if path[-2:] == ["Results", "FitSummary"]:
                for row in o["rows"]:
                    if row[1] == "Log Likelihood":
                        fit["ll"] = row[2]
            if path[-2:] == ["Results", "ParameterEstimates"]:
                for row in o["rows"]:
                    fit["estimates"][row[0]] = row[2]
            if path[-1:] == ["ConvergenceStatus"]:
                fit["status"] = o["rows"][0][0] if o.get("rows") else None
            for v in o.values():
                walk(v)
        elif isinstance(o, list):
            for v in o:
                walk(v)
    walk(data)
    return fit


def check_one(args):
    i, kind, student, n, seed, nuv, work, earlier = args
    y = simulate(kind, student, n, seed)
    name = f"s{i:04d}"
    with open(os.path.join(work, name + ".csv"), "w") as f:
        f.write("y\n" + "\n".join(repr(float(v)) for v in y) + "\n")
    s0 = float(np.sum((y - y.mean()) ** 2) / (n - 1))
    fits = {"default": nuv_fit(nuv, work, name, kind, student, False),
            "nlp": nuv_fit(nuv, work, name, kind, student, True)}
    names = names_of(kind, student)
    best_ll, best_x = -np.inf, None
    own = {}
    starts = starts_of(kind, student, y, s0, None)
    for path, fit in fits.items():
        if fit and fit["ll"] is not None and all(k in fit["estimates"] for k in names):
            x = [fit["estimates"][k] for k in names]
            own[path] = log_likelihood(kind, student, np.array(x), y, s0)
            starts.append(x)
    if earlier is not None:
        # The maximiser's result of an earlier batch on the same series, bettered only by a higher end of the
        # program's (each climbed and polished as the batch's own ends are).
        if earlier["best"] is not None and earlier["best_x"] is not None:
            best_ll, best_x = earlier["best"], earlier["best_x"]
            if not np.isfinite(log_likelihood(kind, student, np.array(best_x, float), y, s0)):
                # An earlier best point outside the region the likelihood is now kept in (PARCHB1 on the edge):
                # moved inside and polished there.
                r = local_maximum(kind, student, best_x, y, s0)
                best_ll, best_x = (-np.inf, None) if r is None else (r[1], r[0])
        starts = [x for path, x in zip(own, starts[-len(own):]) if own[path] > best_ll] if own else []
    # Every start climbs once; the best few ends are polished (restarts and Nelder-Mead).
    ends = []
    for s in starts:
        r = local_maximum(kind, student, s, y, s0, polish=False)
        if r is not None:
            ends.append(r)
    ends.sort(key=lambda r: -r[1])
    for x0, _ in ends[:3]:
        r = local_maximum(kind, student, x0, y, s0)
        if r is not None and r[1] > best_ll:
            best_ll, best_x = r[1], r[0]
    row = {"series": i, "kind": kind, "t": student, "rows": n, "seed": seed, "best": best_ll,
           "best_x": None if best_x is None else [float(v) for v in best_x]}
    for path, fit in fits.items():
        row[path] = None if not fit else fit["ll"]
        row[path + "_status"] = None if not fit else fit["status"]
        row[path + "_own_ll"] = own.get(path)
        row[path + "_notes"] = [] if not fit else [l for l in fit["log"].splitlines()
                                                   if l.startswith(("NOTE", "WARNING")) and "completion" not in l]
    return row


# Where the best point found lies no finite maximum of the model is reached: EGARCH with EARCH1 vanishing while
# THETA grows without bound (their product finite: the limit of a model without its |z| term), PGARCH with LAMBDA
# growing without bound while the constant vanishes, or LAMBDA at its lower bound (h = S^(1/LAMBDA) has no limit).
DEGENERATE_THETA = 1e3
DEGENERATE_EARCH = 1e-4
DEGENERATE_LAMBDA_HIGH = 20.0
DEGENERATE_LAMBDA_LOW = 1e-7
# The edge |PARCHB| = 1 of the power term, beyond which the likelihood is not defined.
EDGE_GAP = 1e-6
# A PGARCH intercept this close (relative) to a response value puts a residual at 0, where (|e| - c e)^(2 LAMBDA)
# has a cusp: at a small LAMBDA log L has a spike at every data value of the intercept, and the best point found can be
# one of them, next to the program's smooth end.
CUSP_GAP = 1e-12


# A best point where a relative step of 1e-7 of one parameter moves log L by more than 1 (or out of the region where
# it is defined) is no maximum of a smooth likelihood but a spike of a recursion that amplifies small changes: EGARCH
# with EARCH1 negative, where ln h_t responds to ln h_(t-1) by EGARCH1 - EARCH1 (THETA z + |z|) / 2, above 1 on
# average in the log (a positive Lyapunov exponent) for large |z|. There the likelihood is rough at every scale a
# double resolves, and a maximiser climbing from more starts finds ever higher spikes (series 44: -373.64 from the
# batch's starts, -370.09 from Nelder-Mead restarts at EGARCH1 0.957, both in that regime).
ROUGH_STEP = 1e-7
ROUGH_GAIN = 1.0


def rough_at(row, x):
    """log L moves by more than ROUGH_GAIN, or becomes undefined, for a relative step of ROUGH_STEP of one
    coordinate of `x`."""
    y = simulate(row["kind"], row["t"], row["rows"], row["seed"])
    s0 = float(np.sum((y - y.mean()) ** 2) / (len(y) - 1))
    x = np.array(x, dtype=float)
    at = log_likelihood(row["kind"], row["t"], x, y, s0)
    for j in range(len(x)):
        for sign in (-1.0, 1.0):
            moved = x.copy()
            moved[j] += sign * ROUGH_STEP * max(1.0, abs(x[j]))
            there = log_likelihood(row["kind"], row["t"], moved, y, s0)
            if not np.isfinite(there) or abs(there - at) > ROUGH_GAIN:
                return True
    return False


def intercept_on_data_value(row, intercept):
    """The series' response has a value within CUSP_GAP (relative) of `intercept`."""
    y = simulate(row["kind"], row["t"], row["rows"], row["seed"])
    return float(np.min(np.abs(y - intercept))) <= CUSP_GAP * max(1.0, abs(intercept))


def best_class(row):
    """'none' (no maximum found), 'degenerate', 'edge', 'cusp', 'rough', 'non-stationary' or 'interior': where the
    best point found lies."""
    x = row.get("best_x")
    if row.get("best") is None or x is None:
        return "none"
    names = names_of(row["kind"], row["t"])
    at = dict(zip(names, x))
    if row["kind"] == "egarch" and abs(at["THETA"]) > DEGENERATE_THETA and abs(at["EARCH1"]) < DEGENERATE_EARCH:
        return "degenerate"
    if row["kind"] == "pgarch":
        if at["LAMBDA"] > DEGENERATE_LAMBDA_HIGH or at["LAMBDA"] < DEGENERATE_LAMBDA_LOW:
            return "degenerate"
        if abs(at["PARCHB1"]) > 1.0 - EDGE_GAP:
            return "edge"
        if intercept_on_data_value(row, at["Intercept"]):
            return "cusp"
    if rough_at(row, x):
        return "rough"
    if row["kind"] == "egarch" and at["EGARCH1"] > 1.0:
        return "non-stationary"
    return "interior"


def converged(status):
    return status is not None and status.startswith("Convergence criteria met")


def summarise(rows, tol=1e-4):
    """The fits below the best maximum found, by path, by where that maximum lies and by the fit's end."""
    for path in ("default", "nlp"):
        below = [r for r in rows if r[path] is None or r["best"] is None or r[path] < r["best"] - tol]
        classes = {}
        for r in below:
            end = "no fit" if r[path] is None else ("converged" if converged(r[path + "_status"]) else "limit")
            key = (best_class(r), end)
            classes.setdefault(key, []).append(r["series"])
        parts = "; ".join(f"{c} maximum, {e} end: {len(v)} ({' '.join(map(str, v))})"
                          for (c, e), v in sorted(classes.items()))
        name = "default" if path == "default" else "OPTIMIZER=NLP"
        print(f"# {name}: {len(below)} more than {tol} below the best maximum found; {parts}", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nuv")
    ap.add_argument("--work")
    ap.add_argument("--series", type=int, default=400)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--out", default=None)
    ap.add_argument("--summarise", default=None, help="summarise an earlier batch's output (JSON lines) and stop")
    ap.add_argument("--reuse", default=None,
                    help="take the best maxima of an earlier batch's output (JSON lines) on the same seeds, and climb "
                         "only from the program's ends that lie above them")
    ap.add_argument("--kinds", default=None,
                    help="only the series of these kinds (comma-separated: garch, tgarch, egarch, pgarch)")
    a = ap.parse_args()
    if a.summarise:
        with open(a.summarise) as lines:
            summarise([json.loads(line) for line in lines if line.strip()])
        return
    if not a.nuv or not a.work:
        ap.error("--nuv and --work are needed to run a batch")
    os.makedirs(a.work, exist_ok=True)
    nuv = os.path.abspath(a.nuv)
    earlier = {}
    if a.reuse:
        with open(a.reuse) as lines:
            earlier = {r["series"]: r for r in (json.loads(line) for line in lines if line.strip())}
    kinds = None if not a.kinds else set(a.kinds.split(","))
    todo = [b + (nuv, a.work, earlier.get(b[0])) for b in batch(a.first + a.series)[a.first:]
            if kinds is None or b[1] in kinds]
    rows = []
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        for row in pool.map(check_one, todo):
            rows.append(row)
            print(json.dumps(row), flush=True)
    tol = 1e-4
    summary = {}
    for path in ("default", "nlp"):
        below = [r for r in rows if r[path] is None or r[path] < r["best"] - tol]
        summary[path] = len(below)
    print(f"# series {len(rows)}; more than {tol} below the best maximum found: default {summary['default']}, "
          f"OPTIMIZER=NLP {summary['nlp']}", file=sys.stderr)
    summarise(rows, tol)


if __name__ == "__main__":
    main()
