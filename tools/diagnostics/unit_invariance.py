#!/usr/bin/env python3
"""Runs every diagnostic test of the MODEL statement with one column in other units.

A test statistic does not depend on the unit of a regressor or of the
response: the F, LM and Jarque-Bera statistics, the Durbin-Watson and
unit-root statistics and the independence tests are all invariant to
multiplying a column by a constant. This program simulates a data set, runs
one program of diagnostic tests on it as it is and again with the regressor
x1, or the response y, multiplied by each unit, and lists every value of a
test table (and of the OUTPUT data set's recursive residuals, BLUS residuals
and CUSUM series) that differs from the run in the original units by more
than the relative tolerance.

Values that scale with the unit (the residuals follow the response) are
divided by it before the comparison.

Usage: unit_invariance.py --nuv build/nuv [--units 1e-14 1e-20 1e20]
       [--tolerance 1e-9]
Exits 1 when any value differs.
"""
import argparse
import csv
import json
import math
import os
import random
import subprocess
import sys
import tempfile

ROWS = 120

# Tables whose every number is a test statistic, a p-value or a count: none
# of them may change with the units.
INVARIANT_TABLES = {
    "MiscStat", "DWTest", "Godfrey", "ChowTest", "ResetTest", "PhilOul", "EngleGranger", "ERS",
    "NgPerron", "KPSS", "BDSTest", "VNRRankTest", "RunsTest", "TurningPointTest", "ARCHTest",
}

# Columns of those tables that carry the response's unit (the long-run
# variance of the ERS and Ng-Perron tables).
UNIT_COLUMNS = {"Var"}

# Rows of the fit summaries that are statistics free of units.
INVARIANT_SUMMARY_ROWS = ("Durbin-Watson", "Total R-Square", "Regress R-Square", "Durbin h", "Durbin t",
                          "Pr < DW", "Pr > DW")

PROGRAM = """proc kestrel data=d;
   model y = x1 x2 / godfrey=3 chow=(40 80) pchow=(60 100) reset normal dw=2 dwprob
         archtest=(all) bds=(m=3) runs tp vnrrank
         stationarity=(adf=2,phillips,ers=3,np=3,kpss);
   output out=o recres=w blus=b cusum=cs cusumsq=css;
   model y = x1 x2 / nlag=1 godfrey=2 normal reset chow=50 runs=(z=ro) bds=(m=2,z=ro);
   model y = x1 x2 / nlag=2 method=ml godfrey=2 normal;
run;
"""

# OUTPUT variables: name -> power of the response's unit they carry.
OUTPUT_COLUMNS = {"w": 1, "b": 1, "cs": 0, "css": 0}


def simulate():
    generator = random.Random(20261217)
    rows = []
    error = 0.0
    for t in range(1, ROWS + 1):
        x1 = generator.uniform(0.0, 10.0)
        x2 = generator.gauss(5.0, 2.0)
        error = 0.5 * error + generator.gauss(0.0, 1.0)
        y = 2.0 + 1.5 * x1 - 0.8 * x2 + 0.02 * x1 * x1 + error
        rows.append({"t": t, "x1": x1, "x2": x2, "y": y})
    rows[17]["y"] = None  # one missing response inside the sample
    return rows


def write_data(rows, directory, column, unit):
    with open(os.path.join(directory, "d.csv"), "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["t", "x1", "x2", "y"])
        for row in rows:
            values = []
            for name in ("t", "x1", "x2", "y"):
                value = row[name]
                if value is None:
                    values.append("")
                    continue
                if name == column:
                    value = value * unit
                values.append(repr(value))
            writer.writerow(values)


def run(nuv, rows, column, unit):
    with tempfile.TemporaryDirectory() as directory:
        write_data(rows, directory, column, unit)
        program = os.path.join(directory, "p.nuv")
        with open(program, "w") as out:
            out.write(PROGRAM)
        report = os.path.join(directory, "r.json")
        subprocess.run([nuv, "--work", directory, "--json", report, program], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        with open(report) as source:
            steps = json.load(source)["steps"]
        with open(os.path.join(directory, "o.csv")) as source:
            output = list(csv.DictReader(source))
    return steps, output


def numbers(steps):
    """Every invariant number of the run, keyed by where it stands."""
    found = {}
    for step in steps:
        model = 0
        seen = {}
        for item in step["objects"]:
            name = item.get("name")
            if name == "Dependent":
                model += 1
                seen = {}
            # The n-th table of its name in the model (a model with AR errors
            # has two fit summaries and two Godfrey tables).
            position = seen[name] = seen.get(name, 0) + 1
            if item.get("kind") == "table" and name in INVARIANT_TABLES:
                for r, row in enumerate(item["rows"]):
                    for c, value in enumerate(row):
                        column = item["columns"][c]["name"]
                        if column in UNIT_COLUMNS:
                            continue
                        if isinstance(value, (int, float)) or value is None:
                            label = row[0] if isinstance(row[0], str) else r
                            found[(model, name, position, label, column)] = value
            elif name == "FitSummary":
                for row in item["rows"]:
                    for cell in range(0, len(row) - 1):
                        label = row[cell]
                        if isinstance(label, str) and label.strip() in INVARIANT_SUMMARY_ROWS:
                            found[(model, "FitSummary", position, label.strip(), "")] = row[cell + 1]
    return found


def output_numbers(output, unit_of_response):
    found = {}
    for i, row in enumerate(output):
        for name, power in OUTPUT_COLUMNS.items():
            text = row.get(name, "")
            value = float(text) if text not in ("", ".") else None
            if value is not None and power:
                value = value / unit_of_response ** power
            found[("OUTPUT", name, i + 1)] = value
    return found


def differs(a, b, tolerance):
    if a is None or b is None or isinstance(a, str) or isinstance(b, str):
        return a != b
    if math.isnan(a) or math.isnan(b):
        return not (math.isnan(a) and math.isnan(b))
    return abs(a - b) > tolerance * max(abs(b), 1e-300) and abs(a - b) > 1e-12


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nuv", required=True)
    parser.add_argument("--units", type=float, nargs="+", default=[1e-14, 1e-20, 1e20])
    parser.add_argument("--tolerance", type=float, default=1e-9)
    args = parser.parse_args()
    rows = simulate()
    base_steps, base_output = run(args.nuv, rows, None, 1.0)
    base = numbers(base_steps)
    base.update(output_numbers(base_output, 1.0))
    failures = 0
    for column in ("x1", "y"):
        for unit in args.units:
            steps, output = run(args.nuv, rows, column, unit)
            scaled = numbers(steps)
            scaled.update(output_numbers(output, unit if column == "y" else 1.0))
            changed = []
            for key in sorted(set(base) | set(scaled), key=str):
                a = scaled.get(key, "absent")
                b = base.get(key, "absent")
                if differs(a, b, args.tolerance):
                    changed.append((key, b, a))
            print(f"{column} x {unit:g}: {len(changed)} value(s) differ")
            tables = sorted({(key[0], key[1]) for key, _, _ in changed}, key=str)
            for table in tables:
                examples = [c for c in changed if (c[0][0], c[0][1]) == table]
                key, b, a = examples[0]
                print(f"   model {table[0]} {table[1]}: {len(examples)} value(s), e.g. {key[2:]}: {b!r} -> {a!r}")
            failures += len(changed)
    print(f"{failures} value(s) differ in all")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
