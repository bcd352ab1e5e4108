#!/usr/bin/env python3
"""Random whole programs of PROC KESTREL with the data sets they read.

Each case is made from its own seed alone (random.Random(f"{seed}:{index}")),
so that a case found by a run can be made again by its two numbers:

    generate.py --seed 1 --index 417 --out /tmp/case417

writes /tmp/case417/program.nuv and its data sets (/tmp/case417/*.csv).

A data set has 10 to 300 rows (a share of invalid cases has 0 or 1) and
columns of several kinds: normal, constant, collinear with another column,
near-collinear, huge (1e300) and tiny (1e-300) magnitudes; any column can
have missing values. A BY variable makes groups of 1 to 5 rows, some of them
with the response missing throughout (groups with nothing to fit); a CLASS
variable has one level or many.

The statements are mostly valid: MODEL with every option family, HETERO,
RESTRICT, TEST, OUTPUT, NLOPTIONS, OUTEST= with COVOUT, OPTIMIZER=NLP,
PLOTS=. A share of the programs is made invalid on purpose (an option value
out of range, an unknown variable, an empty data set): those must end with an
ERROR line, never a crash.

Each case also carries its features (the option families it uses), so that
a run can say how many programs exercised each one.
"""
import argparse
import math
import os
import random

INVALID_SHARE = 0.15
MAX_REGRESSORS = 4
COLUMN_KINDS = ("normal", "normal", "normal", "constant", "collinear", "near_collinear",
                "huge", "tiny", "mixed", "integer", "trend")
GARCH_TYPES = ("NELSONCAO", "NONNEGATIVE", "NOCONSTRAINT", "STATIONARY", "INTEGRATED", "EGARCH",
               "QGARCH", "TGARCH", "PGARCH", "IGARCH", "GJR", "EXP", "POWER")
GARCH_STARTUPS = ("MSE", "ESTIMATE", "INITONE", "INITTWO")
METHODS = ("YW", "ITYW", "ULS", "ML")
HETERO_LINKS = ("EXP", "SQUARE", "LINEAR")
HETERO_COEFS = ("NONNEGATIVE", "ZERO", "UNIT", "UNREST")
HETERO_STDS = ("NONNEGATIVE", "UNIT", "UNREST")
TEST_TYPES = ("F", "WALD", "LR", "LM", "LAGRANGE", "ALL")
COVESTS = ("OP", "HESSIAN", "QML", "HC0", "HC1", "HC2", "HC3", "HC4", "HAC", "NEWEYWEST")
HAC_KERNELS = ("BARTLETT", "PARZEN", "QS", "TUKEYHANNING", "TRUNCATED")
OUTPUT_NAMES = ("P", "R", "PM", "RM", "LCL", "UCL", "LCLM", "UCLM", "CONSTANT", "SSE",
                "INTERCEPT", "CEV", "CPEV", "BLUS", "RECRES", "RECPEV", "CUSUM", "CUSUMSQ",
                "CUSUMUB", "CUSUMLB", "CUSUMSQUB", "CUSUMSQLB")
PLOT_REQUESTS = ("RESIDUAL", "STUDENTRESIDUAL", "STANDARDRESIDUAL", "FITPLOT", "COOKSD", "QQ",
                 "RESIDUALHISTOGRAM", "WHITENOISE", "ACF", "PACF", "IACF", "ALL", "NONE")
PRINT_FLAGS = ("ITER", "ITPRINT", "GINV", "COEF", "COVB", "CORRB", "ALL", "PARTIAL", "LOGLIKL",
               "URSQ", "NOPRINT", "DWPROB", "LDW", "NOMISS", "CENTER", "TRUST")
NLOPTION_CHOICES = ("TECH=TRUREG", "TECH=QUANEW", "TECH=NEWRAP", "TECH=NMSIMP", "UPDATE=DFP",
                    "MAXITER=5", "MAXITER=0", "MAXFUNC=50", "MAXTIME=5", "GCONV=1e-8",
                    "ABSGCONV=1e-6", "FCONV=1e-10", "XCONV=1e-8", "PSUMMARY", "PHISTORY",
                    "PALL", "NOPRINT", "FSIZE=1", "LCEPSILON=1e-8", "MINITER=2")


# ---------------------------------------------------------------- data

def column_values(kind, n, rng, base):
    """One numeric column of `kind`; `base` is an earlier column (for the
    collinear kinds) or None."""
    if kind == "constant":
        value = rng.choice((0.0, 1.0, 3.5, -2.0, 1e-300, 1e300))
        return [value] * n
    if kind == "collinear" and base is not None:
        a, b = rng.uniform(-3, 3), rng.uniform(-5, 5)
        return [a * v + b if v is not None else None for v in base]
    if kind == "near_collinear" and base is not None:
        eps = rng.choice((1e-6, 1e-9, 1e-12, 1e-15))
        return [v + eps * rng.gauss(0, 1) if v is not None else None for v in base]
    if kind == "huge":
        scale = 10.0 ** rng.randint(100, 300)
        return [scale * rng.gauss(0, 1) for _ in range(n)]
    if kind == "tiny":
        scale = 10.0 ** -rng.randint(100, 300)
        return [scale * rng.gauss(0, 1) for _ in range(n)]
    if kind == "mixed":
        return [rng.gauss(0, 1) * 10.0 ** rng.randint(-300, 300) for _ in range(n)]
    if kind == "integer":
        return [float(rng.randint(-3, 3)) for _ in range(n)]
    if kind == "trend":
        return [float(i) for i in range(n)]
    return [rng.gauss(0, rng.choice((1.0, 1.0, 10.0, 0.01))) for _ in range(n)]


def response_values(regressors, n, rng, kind):
    """y = a + x'b + e with AR(1) and GARCH(1,1) errors, or a degenerate
    response (constant, huge, tiny, an exact fit)."""
    if kind == "constant":
        return [rng.choice((0.0, 5.0))] * n
    coefficients = [rng.uniform(-2, 2) for _ in regressors]
    phi = rng.choice((0.0, 0.5, -0.4, 0.95, 0.999))
    garch = rng.random() < 0.5
    h, error, values = 1.0, 0.0, []
    for t in range(n):
        if garch:
            h = 0.1 + 0.2 * error * error + 0.7 * h
        shock = math.sqrt(h) * rng.gauss(0, 1)
        error = phi * error + shock
        mean = 1.0
        for b, column in zip(coefficients, regressors):
            value = column[t]
            if value is not None and math.isfinite(value) and abs(value) < 1e150:
                mean += b * value
        values.append(mean + (0.0 if kind == "exact" else error))
    if kind == "huge":
        scale = 10.0 ** rng.randint(100, 300)
        values = [v * scale for v in values]
    elif kind == "tiny":
        scale = 10.0 ** -rng.randint(100, 300)
        values = [v * scale for v in values]
    return values


def number_text(value, rng):
    if value is None:
        return rng.choice((".", "", "NA"))
    return repr(value)


class DataSet:
    """Columns by name, written as CSV; `numeric` names the numeric columns."""

    def __init__(self, n):
        self.n = n
        self.columns = {}

    def add(self, name, values):
        self.columns[name] = values

    def text(self, rng):
        names = list(self.columns)
        lines = [",".join(names)]
        for i in range(self.n):
            cells = []
            for name in names:
                value = self.columns[name][i]
                cells.append(value if isinstance(value, str) else number_text(value, rng))
            lines.append(",".join(cells))
        return "\n".join(lines) + "\n"


def make_data(rng, features, invalid):
    n = rng.randint(10, 300)
    if rng.random() < 0.3:
        n = rng.randint(10, 40)
    if invalid == "empty_data":
        n = rng.choice((0, 0, 1))
    data = DataSet(n)
    k = rng.randint(1, MAX_REGRESSORS)
    regressors = []
    names = []
    for j in range(k):
        kind = rng.choice(COLUMN_KINDS) if rng.random() < 0.3 else "normal"
        base = regressors[rng.randrange(len(regressors))] if regressors else None
        values = column_values(kind, n, rng, base)
        features.add(f"column:{kind}")
        regressors.append(values)
        names.append(f"x{j + 1}")
    y_kind = rng.choice(("normal",) * 8 + ("constant", "huge", "tiny", "exact"))
    features.add(f"response:{y_kind}")
    y = response_values(regressors, n, rng, y_kind)
    data.add("y", y)
    for name, values in zip(names, regressors):
        data.add(name, values)
    # A variance driver for HETERO and a lagged response for LAGDEP.
    z = [abs(rng.gauss(0, 1)) + rng.choice((0.0, 0.5)) for _ in range(n)]
    if rng.random() < 0.1:
        z = [1.0] * n
        features.add("column:constant_z")
    data.add("z", z)
    data.add("ylag", [None] + y[:-1] if n else [])
    # BY groups of 1 to 5 rows, some with the response missing throughout.
    groups, i, g = [], 0, 1
    empty_groups = set()
    while i < n:
        size = rng.randint(1, 5) if rng.random() < 0.5 else rng.randint(5, 60)
        if rng.random() < 0.1:
            empty_groups.add(g)
        groups.extend([float(g)] * min(size, n - i))
        i += size
        g += 1
    data.add("g", groups)
    data.add("g2", [float(rng.randint(1, 2)) for _ in range(n)])
    # CLASS variables: one level, a few, or nearly one per row; numeric or text.
    levels = rng.choice((1, 2, 3, 5, max(1, n // 2), max(1, n)))
    text_levels = rng.random() < 0.5
    data.add("c", [(f"L{rng.randrange(levels)}" if text_levels else float(rng.randrange(levels)))
                   for _ in range(n)])
    data.add("c1", ["same"] * n)
    # Missing values anywhere.
    if rng.random() < 0.4:
        features.add("data:missing")
        share = rng.choice((0.01, 0.05, 0.2, 0.6))
        for name in rng.sample(list(data.columns), rng.randint(1, 3)):
            column = data.columns[name]
            for t in range(n):
                if rng.random() < share:
                    column[t] = None
    for t in range(n):
        if groups and groups[t] in empty_groups:
            data.columns["y"][t] = None
    if empty_groups:
        features.add("data:empty_by_group")
    # Special values the reader takes as missing.
    if rng.random() < 0.05 and n:
        data.columns["x1"][rng.randrange(n)] = rng.choice((".A", "._", "nan"))
        features.add("data:special_missing")
    return data, names


# ---------------------------------------------------------------- statements

def pick(rng, seq):
    return rng.choice(seq)


def lag_order(rng):
    if rng.random() < 0.7:
        return str(rng.choice((1, 1, 1, 2, 3, 4, 6)))
    lags = sorted(rng.sample(range(1, 7), rng.randint(1, 3)))
    return "(" + " ".join(map(str, lags)) + ")"


def garch_option(rng, features):
    garch_type = pick(rng, GARCH_TYPES)
    features.add(f"garch:{garch_type}")
    items = []
    if rng.random() < 0.9:
        items.append(f"q={lag_order(rng) if rng.random() < 0.2 else rng.choice((1, 1, 2))}")
    if rng.random() < 0.7:
        items.append(f"p={rng.choice((1, 1, 2))}")
    items.append(f"type={garch_type}")
    if rng.random() < 0.25:
        mean = rng.choice(("", "=SQRT", "=LOG", "=LINEAR"))
        items.append("mean" + mean)
        features.add("garch:mean")
    if rng.random() < 0.15:
        items.append("noint")
        features.add("garch:noint")
    if rng.random() < 0.2:
        startup = pick(rng, GARCH_STARTUPS)
        items.append(f"startup={startup}")
        features.add(f"garch:startup={startup}")
    if rng.random() < 0.1:
        items.append("trust")
    rng.shuffle(items)
    return "garch=(" + rng.choice((",", " ")).join(items) + ")"


def covest_option(rng, features):
    covest = pick(rng, COVESTS)
    features.add(f"covest:{covest}")
    if covest == "HAC" and rng.random() < 0.7:
        items = [f"kernel={pick(rng, HAC_KERNELS)}"]
        if rng.random() < 0.5:
            items.append(rng.choice(("bandwidth=4", "bandwidth=andrews91", "bandwidth=nw94",
                                     "bandwidth=samplesize(gamma=0.5)", "bandwidth=0")))
        if rng.random() < 0.3:
            items.append("prewhitening")
        if rng.random() < 0.3:
            items.append("adjustdf")
        if rng.random() < 0.2:
            items.append("kernellb=0.01")
        return "covest=hac(" + ", ".join(items) + ")"
    if covest == "NEWEYWEST" and rng.random() < 0.5:
        return "covest=neweywest(gamma=0.5)"
    return f"covest={covest}"


def diagnostic_options(rng, features, n):
    options = []
    choices = [
        ("archtest", lambda: rng.choice(("archtest", "archtest=(qlm)", "archtest=(lk wl)",
                                          "archtest=(all)"))),
        ("godfrey", lambda: rng.choice(("godfrey", f"godfrey={rng.randint(1, 8)}",
                                         f"godfrey={rng.randint(1, 400)}"))),
        ("reset", lambda: "reset"),
        ("normal", lambda: "normal"),
        ("chow", lambda: rng.choice((f"chow={rng.randint(1, n + 5)}",
                                      f"chow=({rng.randint(1, n + 5)} {rng.randint(1, n + 5)})"))),
        ("pchow", lambda: rng.choice((f"pchow={rng.randint(1, n + 5)}",
                                       f"pchow=({rng.randint(1, n + 5)},{rng.randint(1, n + 5)})"))),
        ("bds", lambda: rng.choice(("bds", f"bds=(m={rng.randint(2, 6)})",
                                     f"bds=(m={rng.randint(2, 20)}, d={rng.choice((1, 1.5, 3))}, pvalue=sim)",
                                     "bds=(z=r)", "bds=(z=ro)"))),
        ("stationarity", lambda: "stationarity=(" + ",".join(rng.sample(
            ["adf", f"adf={rng.randint(0, 5)}", "pp", f"pp={rng.randint(0, 500)}", "ers", "np=3",
             "kpss", "kpss=(kernel=qs auto)", f"kpss=(kernel=nw lag={rng.randint(0, 300)})",
             "kpss=(schw=4)"], rng.randint(1, 3))) + ")"),
        ("dw", lambda: f"dw={rng.choice((1, 2, 4, 12, 400))}"),
        ("dwprob", lambda: "dwprob"),
        ("lagdep", lambda: rng.choice(("lagdep", "lagdep=ylag"))),
        ("vnrrank", lambda: rng.choice(("vnrrank", "vnrrank=(pvalue=sim)", "vnrrank=(z=rm)"))),
        ("runs", lambda: rng.choice(("runs", "runs=(z=sr)"))),
        ("tp", lambda: rng.choice(("tp", "turningpoint=(z=r)"))),
        ("bp", lambda: rng.choice(("bp", f"bp=(m={rng.randint(1, 4)})",
                                    "bp=(m=2, eps=0.15, printest=seq(0.05))",
                                    "bp=(m=2, hac(kernel=bartlett), hr he)",
                                    f"bp=(m={rng.randint(1, 20)}, p={rng.randint(0, 3)}, printest=bic)"))),
        ("ldw", lambda: "ldw"),
    ]
    for name, make in rng.sample(choices, rng.randint(0, 4)):
        options.append(make())
        features.add(f"diag:{name}")
    return options


def model_statement(rng, features, regressors, has_class, n):
    effects = rng.sample(regressors, rng.randint(1, len(regressors))) if rng.random() < 0.9 else []
    if has_class and rng.random() < 0.6:
        effects.append(rng.choice(("c", "c1", "c*x1", "x1(c)")))
        features.add("class:effect")
    options = []
    likelihood = False
    if rng.random() < 0.6:
        options.append(f"nlag={lag_order(rng)}")
        features.add("model:nlag")
        if rng.random() < 0.7:
            method = pick(rng, METHODS)
            options.append(f"method={method}")
            features.add(f"method:{method}")
            likelihood = method in ("ULS", "ML")
        if rng.random() < 0.15:
            options.append("backstep")
            if rng.random() < 0.5:
                options.append(f"slstay={rng.choice((0.01, 0.5, 0.999, 1))}")
            features.add("model:backstep")
    if rng.random() < 0.4:
        options.append(garch_option(rng, features))
        likelihood = True
        if rng.random() < 0.3:
            options.append("dist=t")
            features.add("garch:dist=t")
    if likelihood and rng.random() < 0.3:
        count = rng.randint(1, 6)
        values = [rng.choice(("0.1", "0.5", "0", "-1", "1e-8", "2", "0.9", "1e10", "-0.3"))
                  for _ in range(count)]
        options.append("initial=(" + " ".join(values) + ")")
        features.add("model:initial")
    if rng.random() < 0.25:
        options.append(f"maxiter={rng.choice((0, 1, 2, 2, 5, 500))}")
        features.add("model:maxiter")
    if rng.random() < 0.2:
        options.append(f"converge={rng.choice(('1e-12', '1e-8', '0.1', '0', '1'))}")
        features.add("model:converge")
    if rng.random() < 0.15:
        options.append(covest_option(rng, features))
    if rng.random() < 0.1:
        options.append(f"optmethod={rng.choice(('quanew', 'trureg'))}")
        features.add("model:optmethod")
    if rng.random() < 0.1:
        options.append("noint")
        features.add("model:noint")
    if rng.random() < 0.1:
        options.append(f"singular={rng.choice(('1e-8', '1e-15', '0', '0.5'))}")
    options += diagnostic_options(rng, features, n)
    for flag in rng.sample(PRINT_FLAGS, rng.randint(0, 2)):
        options.append(flag.lower())
        features.add(f"flag:{flag}")
    if rng.random() < 0.08:
        options.append(plots_option(rng, features))
    label = f"m{rng.randint(1, 9)}: " if rng.random() < 0.1 else ""
    text = f"{label}model y = {' '.join(effects)}"
    if options:
        text += " / " + " ".join(options)
    garch = any(o.startswith("garch=") for o in options)
    return text + ";", effects, garch


def hetero_statement(rng, features):
    link = pick(rng, HETERO_LINKS)
    features.add(f"hetero:link={link}")
    variables = rng.choice(("z", "x1", "z x1", "xbeta", "z g2"))
    options = [f"link={link}"]
    if rng.random() < 0.3:
        coef = pick(rng, HETERO_COEFS)
        options.append(f"coef={coef}")
        features.add(f"hetero:coef={coef}")
    if rng.random() < 0.3:
        std = pick(rng, HETERO_STDS)
        options.append(f"std={std}")
        features.add(f"hetero:std={std}")
    if rng.random() < 0.3:
        options.append("test=lm")
        features.add("hetero:test")
    if rng.random() < 0.2:
        options.append("noconst")
        features.add("hetero:noconst")
    return f"hetero {variables} / {' '.join(options)};"


def parameter_names(effects, garch):
    names = [e for e in effects if e.startswith("x") and e.isidentifier()]
    if garch:
        names += ["ARCH0", "ARCH1", "GARCH1", "AR1", "_AH_1", "TDFI"]
    return names or ["x1"]


# The names the variance parameters of each GARCH type and of HETERO take in
# RESTRICT and TEST (long and short forms), so that those statements reach
# more than the plain GARCH names above.
GARCH_TYPE_NAMES = {
    "EGARCH": ("EARCH0", "EARCH1", "EGARCH1", "THETA", "_THETA_"),
    "EXP": ("EARCH0", "EARCH1", "EGARCH1", "THETA", "_THETA_"),
    "QGARCH": ("QARCHA0", "QARCHA1", "QARCHB1", "QGARCH1", "_AHQ_1"),
    "TGARCH": ("TARCHA0", "TARCHA1", "TARCHB1", "TGARCH1", "_AHT_1"),
    "GJR": ("TARCHA0", "TARCHA1", "TARCHB1", "TGARCH1", "_AHT_1"),
    "PGARCH": ("PARCHA0", "PARCHA1", "PARCHB1", "PGARCH1", "LAMBDA", "_LAMBDA_"),
    "POWER": ("PARCHA0", "PARCHA1", "PARCHB1", "PGARCH1", "LAMBDA", "_LAMBDA_"),
}
HETERO_NAMES = ("HET1", "HET2", "_HET_1", "_HET_2")
MEAN_NAMES = ("DELTA", "_DELTA_")


def variance_names(model_text, hetero):
    """The variance-parameter names the model's own options create."""
    text = model_text.upper()
    names = []
    for garch_type, type_names in GARCH_TYPE_NAMES.items():
        if f"TYPE={garch_type}" in text:
            names += type_names
    if "MEAN" in text and "GARCH=(" in text:
        names += MEAN_NAMES
    if hetero:
        names += HETERO_NAMES
    return names


def combination_statements(extra, features, model_text, garch, hetero, by, missing, names, index):
    """Statements that join a model's features the main draws rarely join:
    HETERO with GARCH, RESTRICT and TEST on variance and HETERO parameters
    (with BY groups too), and OUTPUT of a GARCH fit on data with missing rows.
    Drawn from their own stream (`extra`), so that the cases of a seed keep
    the statements they had before these were added."""
    added = []
    if garch and not hetero and extra.random() < 0.25:
        added.append(hetero_statement(extra, features))
        hetero = True
    if garch and hetero:
        features.add("combination:hetero+garch")
    pool = list(names) + variance_names(model_text, hetero)
    if (garch or hetero) and extra.random() < (0.4 if by else 0.2):
        added.append(restrict_statement(extra, features, pool) if extra.random() < 0.5
                     else test_statement(extra, features, pool))
        features.add("combination:variance_restrict_or_test")
    if garch and missing and extra.random() < 0.3:
        added.append(output_statement(extra, features, 10 + index))
        features.add("combination:output+garch+missing")
    return added


def restrict_statement(rng, features, names):
    equations = []
    for _ in range(rng.randint(1, 3)):
        a = rng.choice(names)
        kind = rng.random()
        if kind < 0.4:
            equations.append(f"{a} = {rng.choice(('0', '0.5', '1', '-2', '1e300'))}")
            features.add("restrict:equality")
        elif kind < 0.7:
            relation = rng.choice((">=", "<=", ">", "<", "GE", "LT"))
            equations.append(f"{a} {relation} {rng.choice(('0', '0.1', '-1', '0.99'))}")
            features.add("restrict:inequality")
        else:
            b = rng.choice(names)
            equations.append(f"{a} + {rng.choice(('', '2*'))}{b} = {rng.choice(('0', '1'))}")
            features.add("restrict:combination")
    if rng.random() < 0.2:
        a = rng.choice(names)
        equations += [f"{a} = 1", f"{a} = 2"]
        features.add("restrict:contradictory")
    return "restrict " + ", ".join(equations) + ";"


def test_statement(rng, features, names):
    equations = []
    for _ in range(rng.randint(1, 3)):
        a = rng.choice(names)
        if rng.random() < 0.3:
            b = rng.choice(names)
            equations.append(f"{a} - {b} = 0")
        else:
            equations.append(f"{a} = {rng.choice(('0', '0.5', '1'))}")
    test_type = pick(rng, TEST_TYPES)
    features.add(f"test:{test_type}")
    option = rng.choice((test_type.lower(), f"type={test_type.lower()}"))
    return "test " + ", ".join(equations) + f" / {option};"


def output_statement(rng, features, index):
    chosen = rng.sample(OUTPUT_NAMES, rng.randint(1, 8))
    parts = [f"out=o{index}"]
    for key in chosen:
        parts.append(f"{key.lower()}=v_{key.lower()}")
        features.add(f"output:{key}")
    if rng.random() < 0.2:
        parts.append("parms=b1-b3")
        features.add("output:PARMS")
    if rng.random() < 0.2:
        parts.append("transform=x1")
        features.add("output:TRANSFORM")
    for alpha in ("alphacli", "alphaclm", "alphacsm"):
        if rng.random() < 0.1:
            parts.append(f"{alpha}={rng.choice(('0.1', '0.01', '0', '1', '0.5'))}")
            features.add(f"output:{alpha}")
    return "output " + " ".join(parts) + ";"


def plots_option(rng, features):
    requests = rng.sample(PLOT_REQUESTS, rng.randint(1, 4))
    features.add("plots")
    glob = rng.choice(("", "(unpack)", "(only)", "(unpackpanel only)"))
    return f"plots{glob}=(" + " ".join(r.lower() for r in requests) + ")"


# ---------------------------------------------------------------- invalid programs

INVALID_KINDS = ("option_value", "unknown_variable", "empty_data", "huge_number", "zero_order",
                 "bad_keyword", "missing_data_set", "character_regressor")

BAD_OPTIONS = ("nlag=0", "nlag=-1", "nlag=99999999999", "maxiter=-1", "maxiter=40000",
               "converge=-1", "singular=2", "dw=0", "garch=(q=0)", "garch=(p=-1)",
               "garch=(q=1,type=banana)", "method=foo", "slstay=2", "godfrey=0", "chow=0",
               "pchow=-3", "bds=(m=1)", "bds=(d=9)", "bp=(m=0)", "bp=(m=21)",
               "stationarity=(adf=-1)", "dist=cauchy", "initial=()", "lagdep=nosuch",
               "nlag=(0 1)", "garch=(q=(0))", "covest=hac(kernel=foo)", "dw=99999999999",
               "stationarity=(kpss=(lag=-2))", "bp=(eps=2)", "bds=(m=25)")


def invalid_change(rng, kind, statements, features):
    features.add(f"invalid:{kind}")
    if kind == "option_value":
        for i, s in enumerate(statements):
            if s.lstrip().startswith("model") or ": model" in s:
                bad = pick(rng, BAD_OPTIONS)
                body = s.rstrip(";")
                statements[i] = body + (" " if " / " in body else " / ") + bad + ";"
                return
    if kind == "unknown_variable":
        for i, s in enumerate(statements):
            if "model y =" in s:
                statements[i] = s.replace("model y =", "model y = nosuchvar", 1)
                return
    if kind == "huge_number":
        statements.insert(2, rng.choice(("nloptions maxiter=1e300;", "nloptions maxfunc=-1;",
                                         "nloptions gconv=0;", "nloptions maxtime=-5;")))
        return
    if kind == "zero_order":
        statements.insert(2, "model y = x1 / nlag=(0);")
        return
    if kind == "bad_keyword":
        statements.insert(2, rng.choice(("model y = x1 / frobnicate;", "hetero z / link=cube;",
                                         "output out=o9 p=;", "test x1 = / wald;",
                                         "restrict x1 >< 1;", "model = x1;")))
        return
    if kind == "missing_data_set":
        statements[0] = statements[0].replace("data=d", "data=nosuchdata", 1)
        return
    if kind == "character_regressor":
        statements.insert(2, "model y = c1;")
        return


# ---------------------------------------------------------------- cases

class Case:
    def __init__(self, program, data_sets, features, options):
        self.program = program
        self.data_sets = data_sets  # name -> CSV text
        self.features = features
        self.options = options  # extra command-line arguments of nuv (report files)


def make_case(seed, index):
    rng = random.Random(f"{seed}:{index}")
    features = set()
    invalid = rng.choice(INVALID_KINDS) if rng.random() < INVALID_SHARE else None
    data, regressors = make_data(rng, features, invalid)
    n = data.n

    proc = ["proc kestrel data=d"]
    if rng.random() < 0.35:
        proc.append("optimizer=nlp")
        features.add("proc:optimizer=nlp")
    if rng.random() < 0.25:
        proc.append("outest=est")
        features.add("proc:outest")
        if rng.random() < 0.6:
            proc.append("covout")
            features.add("proc:covout")
    if rng.random() < 0.1:
        proc.append(plots_option(rng, features))
    if rng.random() < 0.1:
        proc.append(rng.choice(("maxiter=1", "method=ml", "converge=1e-6", "dw=2", "noprint")))
        features.add("proc:common_option")
    statements = [" ".join(proc) + ";"]
    if rng.random() < 0.25:
        statements.append(rng.choice(("by g;", "by g;", "by g;", "by descending g;", "by g2 notsorted;")))
        features.add("by")
    has_class = rng.random() < 0.3
    if has_class:
        statements.append("class c c1;")
        features.add("class")
    if rng.random() < 0.1:
        options = rng.sample(NLOPTION_CHOICES, rng.randint(1, 3))
        statements.append("nloptions " + " ".join(o.lower() for o in options) + ";")
        features.add("nloptions")
    by = "by" in features
    missing = "data:missing" in features
    extra = random.Random(f"{seed}:{index}:combinations")
    # PLOTS= on the PROC statement of a program with BY groups: a plot per group.
    if by and "plots" not in statements[0] and extra.random() < 0.15:
        statements[0] = statements[0][:-1] + " " + plots_option(extra, features) + ";"
    models = rng.choice((1, 1, 1, 2, 3))
    features.add(f"models:{models}")
    for m in range(models):
        text, effects, garch = model_statement(rng, features, regressors, has_class, n)
        statements.append(text)
        names = parameter_names(effects, garch)
        hetero = rng.random() < 0.15
        if hetero:
            statements.append(hetero_statement(rng, features))
        if rng.random() < 0.2:
            statements.append(restrict_statement(rng, features, names))
            if by:
                features.add("combination:by+restrict")
        if rng.random() < 0.2:
            statements.append(test_statement(rng, features, names))
            if by:
                features.add("combination:by+test")
        if rng.random() < 0.25:
            statements.append(output_statement(rng, features, m))
        statements += combination_statements(extra, features, text, garch, hetero, by, missing, names, m)
    if by and any("plots" in s for s in statements):
        features.add("combination:by+plots")
    if invalid:
        invalid_change(rng, invalid, statements, features)
    statements.append("run;")
    options = []
    report = rng.random()
    if report < 0.2:
        options += ["--json", "report.json"]
        features.add("report:json")
    elif report < 0.35:
        options += ["--html", "report.html"]
        features.add("report:html")
    if rng.random() < 0.03:
        options += ["--option", "OZRGRAPHICS=ON"]
        features.add("report:graphics")
    program = "\n".join(statements) + "\n"
    return Case(program, {"d": data.text(rng)}, features, options)


def write_case(case, directory):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "program.nuv"), "w", encoding="utf-8") as f:
        f.write(case.program)
    for name, text in case.data_sets.items():
        with open(os.path.join(directory, f"{name}.csv"), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(directory, "arguments"), "w", encoding="utf-8") as f:
        f.write(" ".join(case.options) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--index", type=int, required=True)
    parser.add_argument("--out", required=True, help="the folder to write the case to")
    args = parser.parse_args()
    case = make_case(args.seed, args.index)
    write_case(case, args.out)
    print(case.program, end="")
    print("nuv arguments:", " ".join(case.options) or "(none)")


if __name__ == "__main__":
    main()
