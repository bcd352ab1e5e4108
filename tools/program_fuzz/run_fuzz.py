#!/usr/bin/env python3
"""Runs the random KESTREL programs of generate.py through nuv (best the
sanitizer build) and keeps every case that goes wrong.

A case is a finding when nuv
  - ends by a signal or with the sanitizers' exit status (a crash),
  - writes a sanitizer report to standard error,
  - runs longer than --timeout seconds (a hang: it is killed),
  - exits above 2 without an ERROR line in its log,
  - prints "nan" or "inf" in the listing where a number or "." belongs,
  - writes an ERROR line from no catalogue ("no text in this host's catalogue").
Each finding is kept under --keep/<seed>-<index>/ with its program, data,
arguments, standard output and error, so that it can be run again by hand.
At the end the figures: programs run, findings by kind, the number of
programs per feature, and the distinct ERROR lines (with their numbers
replaced by #), to be read for errors that do not name what is wrong.

Usage: run_fuzz.py NUV [--seed 1] [--count 500] [--start 0] [--jobs 3]
                       [--timeout 60] [--keep DIR] [--summary FILE]
Exit status 0 when there is no finding, 1 otherwise.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

SANITIZER_EXIT = 86
SANITIZER_ENV = {
    "ASAN_OPTIONS": f"abort_on_error=1:detect_leaks=1:exitcode={SANITIZER_EXIT}",
    "UBSAN_OPTIONS": f"print_stacktrace=1:halt_on_error=1:exitcode={SANITIZER_EXIT}",
}
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer")
LSAN_TRACER_FAULT = "Tracer caught signal"
# A non-finite number printed as text in a listing cell.
NONFINITE = re.compile(r"(?<![A-Za-z_])[-+]?(nan|inf|infinity)(?![A-Za-z_])", re.IGNORECASE)
ERROR_LINE = re.compile(r"^ERROR", re.MULTILINE)
NUMBERS = re.compile(r"[-+]?\d+(\.\d+)?([eE][-+]?\d+)?")


def classify(returncode, stdout, stderr, timed_out):
    kinds = []
    if timed_out:
        kinds.append("hang")
    elif LSAN_TRACER_FAULT in stderr:
        # LeakSanitizer's own thread faulted while it scanned thread-local
        # storage at exit (see README.md): a fault of the sanitizer, counted apart.
        kinds.append("lsan_tracer")
    elif returncode < 0 or returncode == SANITIZER_EXIT:
        kinds.append("crash")
    if any(mark in stderr for mark in SANITIZER_MARKS):
        kinds.append("sanitizer")
    if not timed_out and returncode > 2 and returncode != SANITIZER_EXIT and not ERROR_LINE.search(stderr):
        kinds.append("exit_without_error")
    if NONFINITE.search(stdout):
        kinds.append("nonfinite_listing")
    if "no text in this host's catalogue" in stderr:
        kinds.append("uncatalogued_message")
    return kinds


def report_kinds(work):
    """A non-finite number in the JSON report's objects is looked at too: the
    listing may show it as a missing value, but the report should not carry it."""
    path = os.path.join(work, "report.json")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            if '"nonfinite"' in f.read():
                return ["nonfinite_report"]
    return []


def run_case(nuv, seed, index, timeout, keep):
    case = generate.make_case(seed, index)
    work = tempfile.mkdtemp(prefix="kestrel-program-fuzz-")
    try:
        generate.write_case(case, work)
        command = [nuv, "--work", work] + case.options + [os.path.join(work, "program.nuv")]
        env = dict(os.environ, **SANITIZER_ENV)
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env, start_new_session=True)
        timed_out = False
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
        seconds = time.monotonic() - started
        stdout = stdout.decode("utf-8", "replace")
        stderr = stderr.decode("utf-8", "replace")
        kinds = classify(process.returncode, stdout, stderr, timed_out) + report_kinds(work)
        if kinds:
            kept = os.path.join(keep, f"{seed}-{index}")
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(work, kept)
            with open(os.path.join(kept, "stdout"), "w", encoding="utf-8") as f:
                f.write(stdout)
            with open(os.path.join(kept, "stderr"), "w", encoding="utf-8") as f:
                f.write(stderr)
            with open(os.path.join(kept, "finding"), "w", encoding="utf-8") as f:
                f.write(f"{' '.join(kinds)}\nexit {process.returncode}\nseconds {seconds:.1f}\n")
        errors = [line for line in stderr.splitlines() if line.startswith("ERROR")]
        return index, kinds, case.features, process.returncode, seconds, errors
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("nuv")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--keep", default="program-fuzz-findings")
    parser.add_argument("--summary", help="writes the figures as JSON to this file too")
    args = parser.parse_args()
    nuv = os.path.abspath(args.nuv)
    os.makedirs(args.keep, exist_ok=True)

    findings = collections.Counter()
    found = []
    features = collections.Counter()
    errors = collections.Counter()
    exits = collections.Counter()
    slowest = (0.0, None)
    lock = threading.Lock()
    indices = range(args.start, args.start + args.count)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_case, nuv, args.seed, i, args.timeout, args.keep) for i in indices]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            index, kinds, case_features, returncode, seconds, error_lines = future.result()
            with lock:
                features.update(case_features)
                exits[returncode] += 1
                for line in error_lines:
                    errors[NUMBERS.sub("#", line)[:160]] += 1
                if seconds > slowest[0]:
                    slowest = (seconds, index)
                if kinds:
                    findings.update(kinds)
                    found.append((index, kinds))
                    print(f"finding {args.seed}-{index}: {' '.join(kinds)} (exit {returncode})", flush=True)
            if done % 100 == 0:
                print(f"{done} programs run", flush=True)

    print(f"programs: {args.count} (seed {args.seed}, indices {args.start}..{args.start + args.count - 1})")
    print(f"time: {time.monotonic() - started:.0f} s on {args.jobs} processes")
    print(f"slowest: {slowest[0]:.1f} s (index {slowest[1]})")
    print("exit codes:", dict(sorted(exits.items())))
    print("findings:", dict(findings) or "none")
    print("programs per feature:")
    for name, count in sorted(features.items()):
        print(f"  {name}: {count}")
    print("distinct ERROR lines:")
    for line, count in errors.most_common():
        print(f"  {count:5d}  {line}")
    if args.summary:
        with open(args.summary, "w", encoding="utf-8") as f:
            json.dump({"seed": args.seed, "start": args.start, "count": args.count,
                       "findings": sorted(found), "features": dict(features),
                       "exit_codes": {str(k): v for k, v in exits.items()},
                       "errors": dict(errors)}, f, indent=1)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
