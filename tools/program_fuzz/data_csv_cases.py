"""Random CSV data sets with awkward text, read through whole MERLIN programs.

A case is the CSV bytes, a program that fits y on x's lags and copies every
input column to an OUTPUT data set, and what the reader should make of
column w: the documented rules (README "Running nuv") give, for each field,
a number, a missing value, or text (which makes w a character column). The
runner compares the OUTPUT data set's column w with that.
"""

import math
import re

DECIMAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")
FOREIGN_MISSING = {"NA", "NaN", "nan"}
SPECIAL_MISSING = set(".%s" % c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ_")

# Field texts of w: numbers in every spelling, missing values, near-numbers.
AWKWARD_NUMBERS = [
    "0", "-0", "+0", "-0.0", "1e400", "-1e400", "1e-400", "1e-310", "4.9e-324", "2.2250738585072014e-308",
    "1.7976931348623157e308", "1.7976931348623159e308", "nan", "NaN", "NA", "inf", "-inf", "Infinity",
    "INF", ".", "", " ", "  3.5  ", "\t2", "1.", ".5", "-.5", "+.5", "1e5", "1E+05", "1e", "1e+",
    "0x10", "1_000", "1,5", "12345678901234567890123456789", "0.1000000000000000055511151231257827",
    ".a", ".Z", "._", ". ", " .", "1d5", "--1", "+-1", "١٢", "1e-5", "00012", "-", "+", "e5",
    "9" * 400, "0." + "0" * 330 + "1", "1" + "0" * 310,
]
NON_ASCII = ["caf\u00e9", "\u4e2d\u6587", "\U0001f600", "\u00a0"]


def classify(text):
    """('num', value) | ('miss', code) | ('range',) | ('char',) for one field."""
    t = text.strip(" \t")
    if t in ("", ".") or t in FOREIGN_MISSING:
        return ("miss", ".")
    if len(t) == 2 and t[0] == "." and t[1].upper() in "ABCDEFGHIJKLMNOPQRSTUVWXYZ_":
        return ("miss", t.upper())
    if DECIMAL.match(t):
        value = float(t)
        if math.isinf(value):
            return ("range",)
        if value == 0 and re.search(r"[1-9]", t.split("e")[0].split("E")[0]):
            return ("range",)  # underflow to 0: from_chars calls it out of range
        return ("num", value)
    return ("char",)


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def plain_rows(rng, rows):
    xs = [rng.gauss(0, 1) for _ in range(rows)]
    ys = [1 + 0.5 * xs[t] + 0.3 * xs[max(0, t - 1)] + rng.gauss(0, 0.3) for t in range(rows)]
    return xs, ys


def value_case(rng):
    """Clean structure, awkward values of w (some quoted), now and then large."""
    rows = rng.choice([8, 20, 40, 40, 200, 30000]) if rng.random() < 0.97 else 0
    xs, ys = plain_rows(rng, rows)
    share = rng.choice([0.05, 0.3, 1.0])
    pool = AWKWARD_NUMBERS if rng.random() < 0.8 else AWKWARD_NUMBERS + NON_ASCII
    w_texts = []
    for t in range(rows):
        w_texts.append(rng.choice(pool) if rng.random() < share else repr(rng.gauss(0, 10)))
    quote_share = rng.choice([0, 0, 0.2])
    crlf = rng.random() < 0.2
    bom = rng.random() < 0.1
    end = "\r\n" if crlf else "\n"
    header = rng.choice(["y,x,w", "y,x,w", " y , x , w ", '"y","x","w"'])
    lines = [header]
    for t in range(rows):
        w = w_texts[t]
        if "," in w or '"' in w or "\n" in w or rng.random() < quote_share:
            w = quote(w)
        lines.append("%r,%r,%s" % (ys[t], xs[t], w))
    text = ("\ufeff" if bom else "") + end.join(lines) + rng.choice([end, "", end + end])
    program = "proc merlin data=d;\n   model y = x(1,1);\n   output out=o p=p;\nrun;\n"
    return {"kind": "data:values", "files": {"d.csv": text.encode("utf-8")}, "program": program,
            "w": w_texts, "header_blank": header.startswith(" ")}


def structure_case(rng):
    """One structural oddity; the run must end cleanly, with an ERROR where it refuses."""
    rows = rng.choice([5, 30, 30, 300, 40000])
    xs, ys = plain_rows(rng, rows)
    kind = rng.choice(["empty", "header only", "ragged short", "ragged long", "blank line inside",
                       "embedded newline", "embedded comma", "long line", "long name", "duplicate names",
                       "invalid utf8", "lone cr", "unclosed quote", "text after quote", "nul byte",
                       "cr line ends", "many columns", "bom only", "quoted header newline",
                       "header trailing comma", "empty header name", "non-ascii name"])
    header = ["y", "x", "c"]
    body = [["%r" % ys[t], "%r" % xs[t], "t%d" % t] for t in range(rows)]
    at = rng.randrange(rows)
    raw = None
    if kind == "empty":
        raw = b""
    elif kind == "header only":
        raw = b"y,x,c\n"
    elif kind == "bom only":
        raw = b"\xef\xbb\xbf"
    elif kind == "ragged short":
        body[at] = body[at][:rng.randint(0, 2)]
    elif kind == "ragged long":
        body[at] = body[at] + ["1"] * rng.randint(1, 3)
    elif kind == "blank line inside":
        body[at] = []
    elif kind == "embedded newline":
        body[at][2] = quote("line one\nline two\r\nthree")
    elif kind == "embedded comma":
        body[at][2] = quote("a, b, \"c\"")
    elif kind == "long line":
        body[at][2] = "z" * rng.choice([70000, 1 << 20])
    elif kind == "long name":
        header[2] = "c" * rng.choice([32, 33, 100, 5000])
    elif kind == "duplicate names":
        header[2] = rng.choice(["x", "X", "y"])
        body[at][2] = "1"
        for row in body:
            row[2] = "%r" % rng.gauss(0, 1)
    elif kind == "non-ascii name":
        header[2] = rng.choice(["\u00e9t\u00e9", "\u4e2d", "a b", "1abc", "_ok"])
    elif kind == "empty header name":
        header[2] = ""
    elif kind == "header trailing comma":
        header.append("")
    elif kind == "quoted header newline":
        header[2] = quote("c\nd")
    elif kind == "many columns":
        # Small files only: 2,000 columns of 40,000 rows are 160 MB.
        extra = rng.choice([50, 2000])
        body = body[:300]
        header += ["v%d" % i for i in range(extra)]
        for row in body:
            row += ["%d" % (i % 7) for i in range(extra)]
    lines = [",".join(header)] + [",".join(row) for row in body]
    text = "\n".join(lines) + "\n"
    if raw is None:
        raw = text.encode("utf-8")
        if kind == "invalid utf8":
            raw = raw.replace(b"t%d\n" % at, b"t\xff\xfe%d\n" % at, 1)
        elif kind == "lone cr":
            raw = raw.replace(b"\n", b"\r", 2)
        elif kind == "cr line ends":
            raw = raw.replace(b"\n", b"\r")
        elif kind == "unclosed quote":
            raw = raw.replace(b",t%d\n" % at, b',"t%d\n' % at, 1)
        elif kind == "text after quote":
            raw = raw.replace(b",t%d\n" % at, b',"t"%d\n' % at, 1)
        elif kind == "nul byte":
            raw = raw.replace(b"t%d\n" % at, b"t\x00%d\n" % at, 1)
    program = "proc merlin data=d;\n   model y = x(2,1);\n   output out=o p=p r=r;\nrun;\n"
    return {"kind": "data:" + kind, "files": {"d.csv": raw}, "program": program}


def csv_case(rng):
    return value_case(rng) if rng.random() < 0.5 else structure_case(rng)
