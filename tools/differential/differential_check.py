#!/usr/bin/env python3
"""Differential check: runs programs through nuv as written and under
rewrites that must not change an answer (see checks.py), and names every
table, row, column and value that differs.

Usage:
  differential_check.py --nuv build/nuv [--examples DIR ...] [--fixtures-from TEST_EXE ...]
                        [--fixture-filter GTEST_FILTER] [--checks models,by_groups,...] [--jobs N]

  --examples DIR          every DIR/*.nuv, with DIR/data as its WORK library
  --fixtures-from EXE     the programs of the end-to-end tests of a GoogleTest
                          executable (built on tests/support/program_fixture.h),
                          with the data sets each test wrote
  --fixture-filter F      only the tests GoogleTest's filter F selects
  --checks LIST           the checks to run (default: all; the optimizer check
                          runs on the examples only)
Prints one line per check, the differences under a failing one, and closes
with 'N passed, N failed, N skipped'. Exit status 0 only when none failed.
Needs only the Python standard library.
"""
import argparse
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import ALL_CHECKS, Check  # noqa: E402
from differences import EXACT, Tolerance  # noqa: E402
from nuv_run import run_program  # noqa: E402
from program_text import Step, read_program  # noqa: E402

# Checks that compare two optimisers run on the example programs only: the
# end-to-end tests hold deliberately hard likelihoods (iteration limits,
# failing starts) where two engines may rightly stop at different points.
EXAMPLES_ONLY = {"optimizer"}
MAX_LINES_PER_CHECK = 25


class Case:
    def __init__(self, name, program, data_dir, source):
        self.name, self.program, self.data_dir, self.source = name, program, data_dir, source

    def data_file(self, member):
        for name in os.listdir(self.data_dir):
            if name.lower() == member + ".csv":
                return os.path.join(self.data_dir, name)
        return None

    def tolerance(self, check_name):
        # Every check is exact: the rewrites change where rows come from and
        # how statements are grouped, never the arithmetic of a fit.
        return EXACT


def example_cases(directory):
    cases = []
    folder = os.path.basename(os.path.normpath(directory))
    for path in sorted(glob.glob(os.path.join(directory, "*.nuv"))):
        with open(path, encoding="utf-8") as f:
            cases.append(Case(f"{folder}/{os.path.basename(path)}", f.read(), os.path.join(directory, "data"),
                              "examples"))
    return cases


def fixture_cases(executable, gtest_filter, into):
    """Runs the test executable with KESTREL_PROGRAM_DIR set; each test that ran
    a program leaves a folder with program.nuv and data/."""
    environment = dict(os.environ, KESTREL_PROGRAM_DIR=into, OPENBLAS_NUM_THREADS="1")
    command = [executable, "--gtest_brief=1"] + ([f"--gtest_filter={gtest_filter}"] if gtest_filter else [])
    process = subprocess.run(command, env=environment, capture_output=True, text=True)
    if process.returncode != 0:
        raise SystemExit(f"{executable} failed while its programs were collected:\n{process.stdout[-3000:]}")
    cases = []
    for name in sorted(os.listdir(into)):
        folder = os.path.join(into, name)
        program = os.path.join(folder, "program.nuv")
        if not os.path.exists(program):
            continue
        os.makedirs(os.path.join(folder, "data"), exist_ok=True)
        with open(program, encoding="utf-8") as f:
            cases.append(Case(f"{os.path.basename(executable)}:{name}", f.read(), os.path.join(folder, "data"),
                              "fixtures"))
    return cases


def run_case(case, nuv, check_names):
    try:
        items = read_program(case.program)
        baseline = run_program(nuv, case.program, case.data_dir)
    except RuntimeError as error:
        check = Check(case, "baseline")
        check.skipped = f"the program as written gives no report ({str(error).splitlines()[0]})"
        return [check]
    steps = sum(1 for item in items if isinstance(item, Step))
    if steps != len(baseline.steps):
        check = Check(case, "baseline")
        check.skipped = f"{steps} steps in the program text, {len(baseline.steps)} in the report"
        return [check]
    checks = []
    for name in check_names:
        if name in EXAMPLES_ONLY and case.source != "examples":
            continue
        try:
            checks += ALL_CHECKS[name](case, nuv, items, baseline)
        except Exception as error:  # a fault of the check itself is a failure too
            check = Check(case, name)
            check.differences.append(f"the check failed: {type(error).__name__}: {error}")
            checks.append(check)
    return checks


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nuv", required=True)
    parser.add_argument("--examples", action="append", default=[])
    parser.add_argument("--fixtures-from", action="append", default=[])
    parser.add_argument("--fixture-filter")
    parser.add_argument("--checks", default=",".join(ALL_CHECKS))
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    check_names = [c for c in args.checks.split(",") if c]
    unknown = [c for c in check_names if c not in ALL_CHECKS]
    if unknown:
        parser.error(f"unknown checks {unknown}; known: {', '.join(ALL_CHECKS)}")
    nuv = os.path.abspath(args.nuv)
    collected = tempfile.mkdtemp(prefix="nuv-differential-fixtures-")
    try:
        cases = [case for directory in args.examples for case in example_cases(directory)]
        for n, executable in enumerate(args.fixtures_from):
            into = os.path.join(collected, str(n))
            os.makedirs(into)
            cases += fixture_cases(os.path.abspath(executable), args.fixture_filter, into)
        if not cases:
            parser.error("no programs: give --examples or --fixtures-from")
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            results = list(pool.map(lambda case: run_case(case, nuv, check_names), cases))
    finally:
        shutil.rmtree(collected, ignore_errors=True)
    passed = failed = skipped = 0
    for checks in results:
        for check in checks:
            if check.skipped:
                skipped += 1
                print(f"SKIP {check.title}: {check.skipped}")
            elif check.differences:
                failed += 1
                print(f"FAIL {check.title}")
                for line in check.differences[:MAX_LINES_PER_CHECK]:
                    print(f"    {line}")
                if len(check.differences) > MAX_LINES_PER_CHECK:
                    print(f"    ... and {len(check.differences) - MAX_LINES_PER_CHECK} more differences")
            else:
                passed += 1
                print(f"ok   {check.title}")
    print(f"{len(cases)} programs")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
