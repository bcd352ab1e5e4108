#!/usr/bin/env python3
"""Runs every example program of a Markdown file (the ```nuv blocks of
docs/reference.md and README.md) through nuv, with the example data sets as
WORK and library OUT a folder of its own, and checks that each shows what
its text says. Each block is followed by a comment that says what to look
for, one check a line:

    <!-- shows
    listing: Test Results            the listing (standard output) holds the text
    listing: /Test 1\\s+Wald\\s+[0-9]/ ... or matches the regular expression
    listing-lacks: TEXT              the listing does not hold it
    log: TEXT / log-lacks: TEXT      the same for the log (standard error)
    html: TEXT / html-lacks: TEXT    the same for the HTML report (the run gets --html)
    data: NAME VAR ...               the data set OUT.NAME was written with these variables
    exit: N                          nuv's exit code
    -->

An example fails on an exit code above 1 unless `exit:` says otherwise, on
an ERROR line in the log, on a check that does not hold, and when it has no
`shows` comment at all: an example must show something.

Usage: check_reference_examples.py NUV DATA_DIRECTORY FILE.md...
"""
import csv
import os
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"```nuv\n(.*?)```[ \t]*\n(?:[ \t]*\n)*(<!--\s*shows\b(.*?)-->)?", re.S)
CHECK = re.compile(r"^\s*(listing|listing-lacks|log|log-lacks|html|html-lacks|data|exit):\s*(.*?)\s*$")


def matches(pattern, text):
    if len(pattern) > 1 and pattern.startswith("/") and pattern.endswith("/"):
        return re.search(pattern[1:-1], text, re.M) is not None
    return pattern in text


def read_checks(comment):
    checks = []
    for line in comment.splitlines():
        if not line.strip():
            continue
        found = CHECK.match(line)
        if found is None:
            raise ValueError(f"a line of the shows comment is not a check: {line.strip()!r}")
        checks.append((found.group(1), found.group(2)))
    return checks


def run_example(nuv, data, block, checks):
    """The checks of one example that do not hold."""
    wants_html = any(kind.startswith("html") for kind, _ in checks)
    with tempfile.TemporaryDirectory(prefix="nuv_docs_") as directory:
        program = os.path.join(directory, "example.nuv")
        with open(program, "w") as out:
            out.write(block)
        out_library = os.path.join(directory, "out")
        os.mkdir(out_library)
        html = os.path.join(directory, "report.html")
        command = [nuv, "--work", data, "--lib", "out=" + out_library]
        if wants_html:
            command += ["--html", html]
        run = subprocess.run(command + [program], capture_output=True, text=True, timeout=120)
        page = ""
        if wants_html and os.path.exists(html):
            with open(html, encoding="utf-8") as f:
                page = f.read()
        texts = {"listing": run.stdout, "log": run.stderr, "html": page}
        failed = []
        expected_exit = None
        for kind, value in checks:
            if kind == "exit":
                expected_exit = int(value)
                if run.returncode != expected_exit:
                    failed.append(f"exit code {run.returncode}, not {expected_exit}")
            elif kind == "data":
                name, *variables = value.split()
                path = os.path.join(out_library, name.lower() + ".csv")
                if not os.path.exists(path):
                    failed.append(f"no data set OUT.{name}")
                    continue
                with open(path, newline="", encoding="utf-8") as f:
                    header = [column.lower() for column in next(csv.reader(f), [])]
                absent = [v for v in variables if v.lower() not in header]
                if absent:
                    failed.append(f"OUT.{name} lacks {absent} (it has {header})")
            elif kind.endswith("-lacks"):
                if matches(value, texts[kind[:-6]]):
                    failed.append(f"the {kind[:-6]} shows {value!r}")
            elif not matches(value, texts[kind]):
                failed.append(f"the {kind} does not show {value!r}")
        if expected_exit is None and run.returncode > 1:
            failed.append(f"exit code {run.returncode}")
        errors = [line for line in run.stderr.splitlines() if line.startswith("ERROR")]
        if errors:
            failed.append(f"ERROR lines: {errors[:3]}")
        return failed


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    nuv, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures, count = [], 0
    for path in sys.argv[3:]:
        text = open(path).read()
        for number, found in enumerate(BLOCK.finditer(text), start=1):
            count += 1
            block, comment = found.group(1), found.group(3)
            where = "%s example %d" % (os.path.basename(path), number)
            if comment is None:
                failures.append(f"{where} has no <!-- shows ... --> comment saying what it shows\n{block.strip()}")
                continue
            try:
                checks = read_checks(comment)
            except ValueError as error:
                failures.append(f"{where}: {error}")
                continue
            if not checks:
                failures.append(f"{where}: its shows comment has no check")
                continue
            failed = run_example(nuv, data, block, checks)
            if failed:
                failures.append(f"{where}: " + "; ".join(failed) + "\n" + block.strip())
    for failure in failures:
        print("FAILED: " + failure)
    print("%d examples run, %d failed" % (count, len(failures)))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
