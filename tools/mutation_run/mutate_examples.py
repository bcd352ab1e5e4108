#!/usr/bin/env python3
"""Runs mutated example programs through nuv (build it with the sanitizers,
`make test-sanitize` makes build-asan/nuv) and counts what goes wrong.

Each run takes one program of examples/ without its comments, changes it at one to four random
places (a span deleted, duplicated or moved, a token or an extreme number
put in, a number replaced, a byte changed, the text cut short), sometimes
changes the data set it reads the same way, and runs nuv on it with the JSON
report (and on every fourth run the HTML report) in a fresh WORK directory.
A run is:
  - a crash when nuv ends by a signal or with the sanitizers' exit status,
  - a sanitizer report when its standard error holds one,
  - a time-out when it runs longer than --timeout seconds (it is killed).
Every such run is kept under --keep (program, data, standard error) so that
it can be run again by hand. The figures are printed at the end: runs,
crashes, sanitizer reports, time-outs and the slowest run.

Usage: mutate_examples.py NUV [--minutes 20] [--jobs 2] [--timeout 60]
                          [--seed N] [--keep DIR] [--examples DIR]
Exit status 0 when no run crashed, reported or timed out, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SANITIZER_ENV = {
    "ASAN_OPTIONS": "abort_on_error=1:detect_leaks=1:strict_string_checks=1:exitcode=86",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1:exitcode=86",
    "OPENBLAS_NUM_THREADS": "1",
}
SANITIZER_EXIT = 86
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")

# What is put in: the examples' own words, the statements' punctuation, and
# values at the edges of what the options and the data take.
PUNCTUATION = [";", "=", "(", ")", "/", ",", "*", "-", ".", "'", '"', " run; ", " quit; "]
EXTREMES = ["0", "-1", "1", "2", "-0", "1e308", "-1e308", "1e-320", "2147483647", "2147483648",
            "-2147483649", "9223372036854775808", "4294967296", "65536", "0.5", ".", "._", ".A",
            "nan", "inf", "1e99999", "99999999999999999999999999", "x" * 40, "a" * 300]
TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|[0-9.]+(?:[eE][-+]?[0-9]+)?|\S")
NUMBER = re.compile(r"(?<![A-Za-z_])[0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?")
# The examples' comments are most of their text: mutated, they mostly end
# in a comment never closed. The programs are mutated without them.
COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)
DATA_NAME = re.compile(r"\bdata\s*=\s*([A-Za-z_][A-Za-z0-9_]*)", re.IGNORECASE)


def mutate_text(text, words, rng):
    for _ in range(rng.randint(1, 4)):
        if not text:
            text = rng.choice(words)
            continue
        kind = rng.randrange(9)
        at = rng.randrange(len(text) + 1)
        span = rng.randint(1, max(1, min(60, len(text) // 4)))
        if kind == 0:  # delete a span
            text = text[:at] + text[at + span:]
        elif kind == 1:  # duplicate a span
            text = text[:at] + text[at:at + span] * rng.randint(2, 5) + text[at:]
        elif kind == 2:  # move a span
            piece = text[at:at + span]
            rest = text[:at] + text[at + span:]
            to = rng.randrange(len(rest) + 1)
            text = rest[:to] + piece + rest[to:]
        elif kind == 3:  # a word of the examples
            text = text[:at] + " " + rng.choice(words) + " " + text[at:]
        elif kind == 4:  # punctuation
            text = text[:at] + rng.choice(PUNCTUATION) + text[at:]
        elif kind == 5:  # an extreme value in place of a number
            numbers = list(NUMBER.finditer(text))
            if numbers:
                m = rng.choice(numbers)
                text = text[:m.start()] + rng.choice(EXTREMES) + text[m.end():]
            else:
                text = text[:at] + rng.choice(EXTREMES) + text[at:]
        elif kind == 6:  # one byte changed
            if at < len(text):
                text = text[:at] + chr(rng.choice([0, 1, 9, 10, 13, 27, 34, 39, 59, 61, 127, 200])) + text[at + 1:]
        elif kind == 7:  # cut short
            text = text[:at]
        else:  # an option with an extreme value after a slash
            text = text[:at] + " / " + rng.choice(words) + "=" + rng.choice(EXTREMES) + " " + text[at:]
    return text


def mutate_data(text, rng):
    lines = text.split("\n")
    for _ in range(rng.randint(1, 3)):
        if len(lines) < 2:
            break
        row = rng.randrange(1, len(lines))
        cells = lines[row].split(",")
        kind = rng.randrange(4)
        c = rng.randrange(len(cells))
        if kind == 0:
            cells[c] = rng.choice(EXTREMES + ["", " ", "abc", "1,2", '"q"'])
        elif kind == 1:
            del cells[c]
        elif kind == 2:
            cells.append(rng.choice(EXTREMES))
        else:
            lines[row] = ",".join(cells)
            lines.insert(row, lines[row])
            continue
        lines[row] = ",".join(cells)
    return "\n".join(lines)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = self.crashes = self.reports = self.timeouts = 0
        self.slowest = (0.0, "")
        self.exit_codes = {}

    def add(self, seconds, name, exit_code, crashed, reported, timed_out):
        with self.lock:
            self.runs += 1
            self.crashes += crashed
            self.reports += reported
            self.timeouts += timed_out
            self.exit_codes[exit_code] = self.exit_codes.get(exit_code, 0) + 1
            if seconds > self.slowest[0]:
                self.slowest = (seconds, name)


def one_run(args, number, programs, words, data_dir, tally):
    rng = random.Random(args.seed * 1_000_003 + number)
    source = rng.choice(programs)
    program = mutate_text(COMMENT.sub(" ", source.read_text()), words, rng)
    with tempfile.TemporaryDirectory(prefix="nuv-mutate-") as work:
        work = pathlib.Path(work)
        for csv in data_dir.glob("*.csv"):
            shutil.copy(csv, work / csv.name)
        mutated_data = None
        if rng.random() < 0.25:
            named = DATA_NAME.findall(program)
            if named and (work / (named[0].lower() + ".csv")).exists():
                mutated_data = work / (named[0].lower() + ".csv")
                mutated_data.write_text(mutate_data(mutated_data.read_text(), rng))
        (work / "program.nuv").write_text(program, errors="surrogateescape")
        command = [args.nuv, "--work", str(work), "--json", str(work / "report.json")]
        if number % 4 == 0:
            command += ["--html", str(work / "report.html")]
        command.append(str(work / "program.nuv"))
        env = dict(os.environ, **SANITIZER_ENV)
        started = time.monotonic()
        timed_out = False
        with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                              start_new_session=True) as process:
            try:
                _, stderr = process.communicate(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(process.pid, signal.SIGKILL)
                _, stderr = process.communicate()
        seconds = time.monotonic() - started
        code = process.returncode
        text = stderr.decode(errors="replace")
        reported = any(mark in text for mark in SANITIZER_MARKS)
        crashed = not timed_out and (code < 0 or code == SANITIZER_EXIT)
        name = f"run{number:06d}_{source.stem}"
        tally.add(seconds, name, code, crashed, reported, timed_out)
        if crashed or reported or timed_out:
            keep = pathlib.Path(args.keep) / name
            keep.mkdir(parents=True, exist_ok=True)
            (keep / "program.nuv").write_text(program, errors="surrogateescape")
            if mutated_data is not None:
                shutil.copy(mutated_data, keep / mutated_data.name)
            (keep / "stderr.txt").write_text(text[-20000:])
            what = "time-out" if timed_out else ("crash" if crashed else "sanitizer report")
            print(f"{name}: {what} (exit {code}, {seconds:.1f} s), kept in {keep}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("nuv")
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", default="mutation-findings")
    parser.add_argument("--examples", default=str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
    args = parser.parse_args()
    examples = pathlib.Path(args.examples)
    programs = sorted(examples.glob("*.nuv"))
    if not programs:
        print(f"no programs in {examples}", file=sys.stderr)
        return 2
    words = sorted({t for p in programs for t in TOKEN.findall(COMMENT.sub(" ", p.read_text())) if len(t) > 1})
    tally = Tally()
    deadline = time.monotonic() + args.minutes * 60
    started = time.monotonic()
    number = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        running = set()
        while time.monotonic() < deadline or running:
            while time.monotonic() < deadline and len(running) < args.jobs:
                running.add(pool.submit(one_run, args, number, programs, words, examples / "data", tally))
                number += 1
            done, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                future.result()
    elapsed = (time.monotonic() - started) / 60
    codes = ", ".join(f"{c}: {n}" for c, n in sorted(tally.exit_codes.items()))
    print(f"{tally.runs} runs in {elapsed:.1f} minutes ({args.jobs} at a time, seed {args.seed}): "
          f"{tally.crashes} crashes, {tally.reports} sanitizer reports, {tally.timeouts} time-outs "
          f"over {args.timeout:g} s; slowest run {tally.slowest[0]:.1f} s ({tally.slowest[1]}); "
          f"exit statuses {codes}")
    return 1 if tally.crashes or tally.reports or tally.timeouts else 0


if __name__ == "__main__":
    sys.exit(main())
