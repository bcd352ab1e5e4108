#!/usr/bin/env python3
"""Runs the reference cases of this folder against a build and compares each
number with one computed independently of the program (R packages,
statsmodels/scipy, or code written from the statistical definitions; each
case's expected.json names its sources and gives a tolerance per quantity
with its reason).

Usage: run_reference_cases.py --nuv PATH [--optimizer NLP] [--keep DIR] [--cases DIR] [CASE ...]
  --nuv PATH       the nuv to run (required)
  --optimizer X    run every PROC KESTREL with OPTIMIZER=X (NLP: the module's own optimiser)
  --keep DIR       keep each case's work folder (program, data, JSON report, output data sets) under DIR
  --cases DIR      the folder of the case folders (default: cases/ beside this script)
  CASE ...         the cases to run (default: every case folder)

A case folder holds data.csv (read as WORK.case), program.nuv and
expected.json ("values": name -> number, or null for a value the program must
show as missing; "tolerance": name -> {"type": "rel" | "abs" | "missing",
"value", "reason"}). reference_extract.py says where each name is read from
the JSON report and the output data sets.

Prints one line per quantity outside its tolerance or not produced, one line
per case, and closes with 'N passed, N failed' (cases). Exit status 0 only
when every quantity of every case is produced and within its tolerance; a
case folder that is missing or incomplete is a failure, never a skip.
Standard library only."""
import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
sys.path.insert(0, HERE)
import reference_extract  # noqa: E402

CASE_FILES = ("data.csv", "program.nuv", "expected.json")


def within(expected, got, tolerance):
    kind = tolerance["type"]
    missing = got is None or (isinstance(got, float) and math.isnan(got))
    if kind == "missing":
        return missing
    if missing or not isinstance(got, (int, float)):
        return False
    if kind == "abs":
        return abs(got - expected) <= tolerance["value"]
    if kind == "rel":
        return abs(got - expected) <= tolerance["value"] * abs(expected)
    raise ValueError(f"unknown tolerance type {kind!r}")


def with_optimizer(program, optimizer):
    """Every PROC KESTREL statement of the program with OPTIMIZER= added, unless it names one."""
    return re.sub(r"(?i)(proc\s+kestrel\b)(?![^;]*optimizer\s*=)", r"\1 optimizer=" + optimizer.lower(), program)


def run_case(cases, case, nuv, optimizer, keep):
    folder = os.path.join(cases, case)
    absent = [name for name in CASE_FILES if not os.path.isfile(os.path.join(folder, name))]
    if absent:
        return 0, 1, [f"  {case}: the case folder lacks {', '.join(absent)}"]
    with open(os.path.join(folder, "expected.json"), encoding="utf-8") as f:
        expected = json.load(f)
    work = os.path.join(keep, case) if keep else tempfile.mkdtemp(prefix="refcase-")
    os.makedirs(work, exist_ok=True)
    shutil.copy(os.path.join(folder, "data.csv"), os.path.join(work, "case.csv"))
    with open(os.path.join(folder, "program.nuv"), encoding="utf-8") as f:
        program = f.read()
    if optimizer:
        program = with_optimizer(program, optimizer)
    with open(os.path.join(work, "program.nuv"), "w", encoding="utf-8") as f:
        f.write(program)
    report = os.path.join(work, "out.json")
    lines, produced = [], {}
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    try:
        run = subprocess.run([nuv, "--work", work, "--json", report, os.path.join(work, "program.nuv")], cwd=work,
                             capture_output=True, text=True, timeout=600, env=environment)
        try:
            with open(report, encoding="utf-8") as f:
                out = json.load(f)
            produced = reference_extract.quantities(case, out, list(expected["values"]), work=work)
        except (OSError, ValueError) as error:
            lines.append(f"  {case}: no JSON report (exit {run.returncode}, {error}): {run.stderr.strip()[-300:]}")
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    good = 0
    for name, value in expected["values"].items():
        tolerance = expected["tolerance"][name]
        if name not in produced:
            lines.append(f"  {case}: {name} not produced")
        elif within(value, produced[name], tolerance):
            good += 1
        else:
            lines.append(f"  {case}: {name} expected {value!r} got {produced[name]!r} "
                         f"({tolerance['type']} {tolerance.get('value', '')}: {tolerance.get('reason', '')[:120]})")
    return good, len(expected["values"]), lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nuv", required=True)
    parser.add_argument("--optimizer", default=None)
    parser.add_argument("--keep", default=None)
    parser.add_argument("--cases", dest="folder", default=CASES)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    nuv = os.path.abspath(args.nuv)
    if not os.access(nuv, os.X_OK):
        parser.error(f"{nuv} is not an executable")
    folder = os.path.abspath(args.folder)
    if not os.path.isdir(folder):
        parser.error(f"no folder {folder}")
    cases = args.cases or sorted(name for name in os.listdir(folder) if os.path.isdir(os.path.join(folder, name)))
    if not cases:
        parser.error(f"no cases under {folder}")
    keep = os.path.abspath(args.keep) if args.keep else None
    passed, short, quantities, good_quantities = 0, [], 0, 0
    for case in cases:
        good, count, lines = run_case(folder, case, nuv, args.optimizer, keep)
        for line in lines:
            print(line)
        print(f"{case}: {good}/{count} within tolerance")
        quantities += count
        good_quantities += good
        if good == count and not lines:
            passed += 1
        else:
            short.append(case)
    print(f"{good_quantities}/{quantities} reference quantities within tolerance"
          + (f"; short: {' '.join(short)}" if short else ""))
    print(f"{passed} passed, {len(short)} failed")
    return 0 if not short else 1


if __name__ == "__main__":
    sys.exit(main())
