"""Random PROC MERLIN programs and the numeric data sets they read.

Every choice comes from the random.Random handed in, so a seed gives the same
program and data on every machine. A program is a dict: the program text,
the data sets to write (name -> CSV text) and `expect_error` when it was
made invalid on purpose (it must then end with an ERROR line, never a crash).
"""

import math

PLAIN_OPTIONS = ["noint", "backstep", "dwprob", "ldw", "covb", "corrb", "coef", "partial",
                 "xpx", "i", "stb", "all", "nomiss", "itprint", "iter", "ginv"]
METHODS = ["yw", "ityw", "uls", "ml"]
END_CONSTRAINTS = ["first", "last", "both"]
OUTPUT_KEYS = ["p", "r", "pm", "rm", "lcl", "ucl", "lclm", "uclm", "c", "predicted", "residual",
               "lcli", "ucli", "residualm", "predm"]


def _number_text(rng, value):
    """A value as the CSV writes it; missing values in their spellings."""
    if value is None:
        return rng.choice(["", ".", "NA", " . ", ".A", "._"])
    return repr(value) if rng.random() < 0.9 else "%.6g" % value


def lag_length(rng):
    """Mostly short lags, now and then long ones up to 400."""
    roll = rng.random()
    if roll < 0.6:
        return rng.randint(1, 8)
    if roll < 0.85:
        return rng.randint(9, 40)
    return rng.randint(41, 400)


def pdl_term(rng, name):
    """x(len), x(len,deg), x(len,deg,p), x(len,deg,p,END), with empty fields.

    Returns the term and its twin with every empty field written out as its
    default (degree: the length; minimum degree: the degree; no end
    restriction), which must fit the same model.
    """
    length = lag_length(rng)
    form = rng.randint(0, 4)
    if form == 0:
        return "%s(%d)" % (name, length), "%s(%d)" % (name, length)
    degree = rng.choice([str(rng.randint(0, min(length, 6))), str(rng.randint(0, length + 5)), ""])
    shown_degree = degree or str(length)
    if form == 1:
        return "%s(%d,%s)" % (name, length, degree), "%s(%d,%s)" % (name, length, shown_degree)
    minimum = rng.choice([str(rng.randint(0, 6)), ""])
    shown_minimum = minimum or shown_degree
    if form == 2:
        return ("%s(%d,%s,%s)" % (name, length, degree, minimum),
                "%s(%d,%s,%s)" % (name, length, shown_degree, shown_minimum))
    end = rng.choice(END_CONSTRAINTS + [""])
    return ("%s(%d,%s,%s,%s)" % (name, length, degree, minimum, end),
            "%s(%d,%s,%s%s)" % (name, length, shown_degree, shown_minimum, "," + end if end else ""))


def data_set(rng, columns, rows, missing_share, by_groups):
    """A numeric CSV: a response near a sum of lags, regressors, BY variable g."""
    series = {c: [rng.gauss(0, 1) for _ in range(rows)] for c in columns}
    for t in range(rows):
        series["y"][t] = 1.0 + sum(0.3 * series[c][max(0, t - k)] for c in columns[1:] for k in range(3))
        series["y"][t] += rng.gauss(0, 0.5)
    scale = rng.choice([1.0, 1.0, 1.0, 1e-8, 1e8, 1e150])
    lines = []
    header = (["g"] if by_groups else []) + columns
    lines.append(",".join(header))
    group = 1
    for t in range(rows):
        if by_groups and rng.random() < 1.5 / max(1, rows) * by_groups:
            group += 1
        fields = [str(group)] if by_groups else []
        for c in columns:
            value = None if rng.random() < missing_share else series[c][t] * scale
            fields.append(_number_text(rng, value))
        lines.append(",".join(fields))
    return "\n".join(lines) + rng.choice(["\n", "", "\r\n", "\n\n"])


def model_statement(rng, regressors, invalid):
    terms, twins = [], []
    for name in rng.sample(regressors, rng.randint(0 if invalid else 1, len(regressors))):
        for _ in range(rng.choice([1, 1, 1, 2])):
            term, twin = pdl_term(rng, name) if rng.random() < 0.7 else (name, name)
            terms.append(term)
            twins.append(twin)
    options = []
    if rng.random() < 0.5:
        if rng.random() < 0.7:
            options.append("nlag=%d" % rng.choice([1, 1, 2, 3, rng.randint(1, 30)]))
        else:
            lags = sorted(set(rng.randint(1, 12) for _ in range(rng.randint(1, 4))))
            options.append("nlag=(%s)" % " ".join(map(str, lags)))
    if rng.random() < 0.4:
        options.append("method=" + rng.choice(METHODS))
    options += rng.sample(PLAIN_OPTIONS, rng.randint(0, 4))
    if rng.random() < 0.2:
        options.append("dw=%d" % rng.randint(1, 6))
    if rng.random() < 0.15:
        options.append("maxiter=%d" % rng.choice([0, 1, 2, 50, 32766]))
    if rng.random() < 0.1:
        options.append("converge=%g" % rng.choice([0, 1e-12, 1e-3, 0.5]))
    if rng.random() < 0.1:
        options.append("singular=%g" % rng.choice([0, 1e-12, 0.5, 1]))
    if rng.random() < 0.1:
        options.append("slstay=%g" % rng.choice([0, 0.001, 0.5, 1]))
    if rng.random() < 0.1:
        options.append(rng.choice(["lagdep", "lagdep=x1", "lagdep=y"]))
    tail = " / " + " ".join(options) if options else ""
    return "model y = " + " ".join(terms) + tail + ";", "model y = " + " ".join(twins) + tail + ";"


def restrict_or_test(rng, plain, pdl_names):
    names = plain + ["intercept"]
    keyword = rng.choice(["restrict", "test"])
    equations = []
    for _ in range(rng.randint(1, 3)):
        name = rng.choice(names)
        form = rng.randint(0, 3)
        if form == 0:
            equations.append("%s = %g" % (name, rng.choice([0, 1, -2.5, 1e300])))
        elif form == 1:
            equations.append("%s = %s" % (name, rng.choice(names)))
        elif form == 2:
            equations.append("2*%s - %s = 0.5" % (name, rng.choice(names)))
        else:
            equations.append(name)
    text = keyword + " " + ", ".join(equations)
    if keyword == "test" and rng.random() < 0.5:
        text += " / type=" + rng.choice(["f", "wald"])
    return text + ";"


def output_statement(rng, name):
    keys = rng.sample(OUTPUT_KEYS, rng.randint(0, 5))
    used = set()
    parts = ["output out=%s" % name]
    for k in keys:
        var = "v_" + k
        if var in used:
            continue
        used.add(var)
        parts.append("%s=%s" % (k, var))
    if rng.random() < 0.2:
        parts.append("alphacli=%g" % rng.choice([0.01, 0.5, 1e-9, 0.999]))
    if rng.random() < 0.2:
        parts.append("alphaclm=%g" % rng.choice([0.01, 0.5]))
    if rng.random() < 0.1:
        parts.append("t=x1")
    return " ".join(parts) + ";"


# Ways to make a program invalid on purpose; each must end in a clear ERROR.
INVALID_EDITS = [
    ("lag length 0", lambda rng, p: p.replace("model y = ", "model y = x1(0) ", 1)),
    ("negative lag", lambda rng, p: p.replace("model y = ", "model y = x1(-3,2) ", 1)),
    ("lag beyond int", lambda rng, p: p.replace("model y = ", "model y = x1(99999999999) ", 1)),
    ("degree beyond range", lambda rng, p: p.replace("model y = ", "model y = x1(4,40000) ", 1)),
    ("bad end constraint", lambda rng, p: p.replace("model y = ", "model y = x1(4,2,1,middle) ", 1)),
    ("five lag fields", lambda rng, p: p.replace("model y = ", "model y = x1(4,2,1,both,3) ", 1)),
    ("unknown variable", lambda rng, p: p.replace("model y = ", "model y = nosuch(3,1) ", 1)),
    ("unknown response", lambda rng, p: p.replace("model y = ", "model nosuch = ", 1)),
    ("OUTEST on MERLIN", lambda rng, p: p.replace("proc merlin data=d", "proc merlin data=d outest=e", 1)),
    ("PLOTS on MERLIN", lambda rng, p: p.replace("proc merlin data=d", "proc merlin data=d plots=all", 1)),
    ("restrict on a lag", lambda rng, p: p.replace("run;", "restrict x1 = 0;\nrun;", 1)
        .replace("model y = ", "model y = x1(3,2) ", 1)),
    ("missing data set", lambda rng, p: p.replace("data=d", "data=nosuchdata", 1)),
    ("nlag zero", lambda rng, p: p.replace("run;", "model y = x1 / nlag=0;\nrun;", 1)),
    ("unclosed paren", lambda rng, p: p.replace("model y = ", "model y = x1(4,2 ", 1)),
    ("method bogus", lambda rng, p: p.replace("run;", "model y = x1 / method=bogus;\nrun;", 1)),
    ("name too long", lambda rng, p: p.replace("model y = ", "model y = " + "a" * 40 + " ", 1)),
    ("character regressor", lambda rng, p: p.replace("model y = ", "model y = name(2) ", 1)),
    ("test on a lag", lambda rng, p: p.replace("run;", "test x2 = 0;\nrun;", 1)
        .replace("model y = ", "model y = x2(3,2) ", 1)),
]


def merlin_program(rng):
    """One whole MERLIN program with its data; some made invalid on purpose."""
    regressors = ["x1", "x2", "x3", "x4"][:rng.randint(1, 4)]
    columns = ["y"] + regressors
    roll = rng.random()
    rows = rng.randint(0, 6) if roll < 0.15 else rng.randint(7, 60) if roll < 0.6 else rng.randint(61, 600)
    by_groups = rng.choice([0, 0, 0, 2, 5])
    missing_share = rng.choice([0, 0, 0.02, 0.1, 0.5])
    data = data_set(rng, columns, rows, missing_share, by_groups)
    invalid = rng.random() < 0.15
    if invalid:
        # A character column for the "character regressor" edit.
        lines = data.split("\n")
        lines[0] += ",name"
        for i in range(1, len(lines)):
            if lines[i].strip():
                lines[i] += ",t%d" % i
        data = "\n".join(lines)
    proc_options = []
    if rng.random() < 0.3:
        proc_options.append("method=" + rng.choice(METHODS))
    proc_options += rng.sample(["noprint", "noint", "covb", "all", "dwprob"], rng.randint(0, 2))
    if rng.random() < 0.1:
        proc_options.append("maxiter=%d" % rng.choice([0, 1, 200]))
    statements = ["proc merlin data=d %s;" % " ".join(proc_options)]
    if by_groups:
        statements.append(rng.choice(["by g;", "by g;", "by notsorted g;", "by descending g;"]))
    pdl_names = []
    twin_models = {}
    for m in range(rng.randint(1, 3)):
        model, twin = model_statement(rng, regressors, invalid)
        twin_models[model] = twin
        statements.append(model)
        if rng.random() < 0.35:
            statements.append(restrict_or_test(rng, regressors, pdl_names))
        if rng.random() < 0.15:
            statements.append(restrict_or_test(rng, regressors, pdl_names))
        if rng.random() < 0.4:
            statements.append(output_statement(rng, "o%d" % m))
    statements.append("run;")
    program = "\n".join(statements) + "\n"
    description = "valid"
    twin_program = None
    if invalid:
        description, edit = rng.choice(INVALID_EDITS)
        program = edit(rng, program)
    elif any(model != twin for model, twin in twin_models.items()):
        twin_program = twin_models
    return {"program": program, "data": {"d": data}, "expect_error": invalid, "kind": "merlin:" + description,
            "twin": twin_program}


def twin_text(program, twin_models):
    """The program with each MODEL statement replaced by its twin."""
    lines = program.split("\n")
    return "\n".join(twin_models.get(line, line) for line in lines)
