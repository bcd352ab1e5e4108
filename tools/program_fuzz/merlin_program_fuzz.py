#!/usr/bin/env python3
"""Random whole programs for PROC MERLIN, the CSV reader and the reports.

    python3 tools/program_fuzz/merlin_program_fuzz.py --nuv BUILD/nuv \
        --seed 1 --count 500 --jobs 3 --out /tmp/merlin_fuzz

Case i of seed s is made by random.Random(s * 1000003 + i) alone, so
`--seed s --first i --count 1 --keep` rebuilds one case. Each case is run
in a folder of its own (kept under --out when it has a finding, or with
--keep); findings are listed in --out/findings.txt and every distinct ERROR
line in --out/errors.txt, for review of whether each names what is wrong.
"""

import argparse
import collections
import concurrent.futures
import csv
import io
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import data_csv_cases  # noqa: E402
import merlin_programs  # noqa: E402
import merlin_report_checks  # noqa: E402

TIMEOUT_SECONDS = 60
SANITIZER_ENV = {
    "ASAN_OPTIONS": "abort_on_error=1:detect_leaks=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
KESTREL_PLOTS = ["plots=all", "plots=none", "plots(unpack)=(residual fitplot qq acf)",
                 "plots(only)=(cooksd whitenoise)", "plots=(studentresidual standardresidual iacf)",
                 "plots(unpackpanel only)=(residualhistogram pacf)", "plots=(fitplot(nocli))",
                 "plots=bogus"]


def make_case(seed, index):
    rng = random.Random(seed * 1000003 + index)
    roll = rng.random()
    if roll < 0.55:
        case = merlin_programs.merlin_program(rng)
        files = {name + ".csv": text.encode("utf-8") for name, text in case["data"].items()}
        case = {"kind": case["kind"], "program": case["program"], "files": files,
                "expect_error": case["expect_error"], "twin": case["twin"]}
    else:
        case = data_csv_cases.csv_case(rng)
        case["expect_error"] = False
    # Reports: a share with --json and --html, some with graphs of a KESTREL step.
    case["json"] = rng.random() < 0.4
    case["html"] = rng.random() < 0.4
    if (case["json"] or case["html"]) and rng.random() < 0.3 and "data:" not in case["kind"]:
        plots = rng.choice(KESTREL_PLOTS)
        case["program"] += "proc kestrel data=d %s;\n   model y = x1 / nlag=%d;\nrun;\n" % (
            plots, rng.randint(1, 3))
        if plots == "plots=bogus":
            case["expect_error"] = True
        case["kind"] += "+plots"
    if rng.random() < 0.1:
        case["program"] = "options ozrgraphics=on;\n" + case["program"]
    if case.get("twin"):
        case["twin"] = merlin_programs.twin_text(case["program"], case["twin"])
    return case


def run_case(nuv, seed, index, out_dir, keep):
    case = make_case(seed, index)
    work = tempfile.mkdtemp(prefix="mfz_")
    try:
        for name, raw in case["files"].items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(raw)
        with open(os.path.join(work, "prog.nuv"), "w") as f:
            f.write(case["program"])
        command = [nuv, "--work", work]
        if case["json"]:
            command += ["--json", os.path.join(work, "report.json")]
        if case["html"]:
            command += ["--html", os.path.join(work, "report.html")]
        command.append(os.path.join(work, "prog.nuv"))
        env = dict(os.environ, **SANITIZER_ENV)
        result = {"timeout": 0, "rc": None, "work": work}
        try:
            done = subprocess.run(command, capture_output=True, timeout=TIMEOUT_SECONDS, env=env, cwd=work)
            result["rc"] = done.returncode
            result["stdout"] = done.stdout.decode("utf-8", "replace")
            result["stderr"] = done.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as expired:
            result["timeout"] = TIMEOUT_SECONDS
            result["stdout"] = (expired.stdout or b"").decode("utf-8", "replace")
            result["stderr"] = (expired.stderr or b"").decode("utf-8", "replace")
        outputs = {}
        for name in sorted(os.listdir(work)):
            if name.endswith(".csv") and name not in case["files"]:
                with open(os.path.join(work, name), "rb") as f:
                    outputs[name] = f.read().decode("utf-8", "replace")
        # Character values copied from the input may spell nan or inf.
        result["outputs"] = {} if case["kind"].startswith("data:") else outputs
        for report in ("json", "html"):
            if case[report]:
                path = os.path.join(work, "report." + report)
                result[report] = open(path, encoding="utf-8", errors="replace").read() \
                    if os.path.exists(path) else None
                if result[report] is None and result["rc"] == 0:
                    result[report] = ""  # a report asked for and missing after a clean run
        hard, soft, errors = merlin_report_checks.run_findings(result, case["expect_error"])
        if case.get("twin") and not result["timeout"] and not case["json"] and not case["html"]:
            hard += twin_findings(nuv, case, result, env)
        if case["kind"] == "data:values" and not result["timeout"]:
            soft += value_findings(case, outputs.get("o.csv"), result["stderr"])
        if hard or soft or keep:
            target = os.path.join(out_dir, "case_%d_%d" % (seed, index))
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(work, target)
            with open(os.path.join(target, "stdout.txt"), "w") as f:
                f.write(result["stdout"])
            with open(os.path.join(target, "stderr.txt"), "w") as f:
                f.write(result["stderr"])
            with open(os.path.join(target, "command.txt"), "w") as f:
                f.write(" ".join(command) + "\nrc=%s\n" % result["rc"])
        return index, case["kind"], hard, soft, errors
    finally:
        shutil.rmtree(work, ignore_errors=True)


def twin_findings(nuv, case, result, env):
    """The program with its empty lag fields written out must list the same."""
    work = tempfile.mkdtemp(prefix="mfz_twin_")
    try:
        for name, raw in case["files"].items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(raw)
        with open(os.path.join(work, "twin.nuv"), "w") as f:
            f.write(case["twin"])
        try:
            done = subprocess.run([nuv, "--work", work, os.path.join(work, "twin.nuv")], capture_output=True,
                                  timeout=TIMEOUT_SECONDS, env=env, cwd=work)
        except subprocess.TimeoutExpired:
            return ["hang: the twin program with empty lag fields written out"]
        if done.stdout.decode("utf-8", "replace") != result["stdout"]:
            return ["empty lag fields change the listing; twin program:\n" + case["twin"]]
        twin_log = done.stderr.decode("utf-8", "replace").replace(work, "WORK")
        if twin_log != result["stderr"].replace(result["work"], "WORK"):
            return ["empty lag fields change the log; twin program:\n" + case["twin"]]
        return []
    finally:
        shutil.rmtree(work, ignore_errors=True)


def value_findings(case, output, log):
    """Column w of the OUTPUT data set against the documented reading rules."""
    classes = [data_csv_cases.classify(t) for t in case["w"]]
    kinds = {c[0] for c in classes}
    errors = [l for l in log.splitlines() if l.startswith("ERROR")]
    if "range" in kinds and "char" not in kinds:
        return [] if errors else ["an out-of-range number was read without an ERROR"]
    if not case["w"]:
        return []
    if output is None:
        return ["no OUTPUT data set: " + (errors[0] if errors else "and no ERROR")]
    rows = list(csv.reader(io.StringIO(output)))
    header = [h.strip() for h in rows[0]]
    if "w" not in header:
        return ["column w missing from the OUTPUT data set: %s" % header[:8]]
    column = header.index("w")
    found = [r[column] if column < len(r) else None for r in rows[1:]]
    if len(found) != len(case["w"]):
        return ["%d rows of w written, %d read" % (len(found), len(case["w"]))]
    problems = []
    character = "char" in kinds or "range" in kinds
    for t, (text, kind, got) in enumerate(zip(case["w"], classes, found)):
        if character:
            if got != text and got != text.rstrip(" \t") and len(problems) < 3:
                problems.append("row %d: text %r written as %r" % (t + 1, text, got))
            continue
        if kind[0] == "miss":
            if got != kind[1] and len(problems) < 3:
                problems.append("row %d: %r (missing %s) written as %r" % (t + 1, text, kind[1], got))
            continue
        try:
            value = float(got)
        except (TypeError, ValueError):
            value = None
        if (value is None or value != kind[1] or math.copysign(1, value) != math.copysign(1, kind[1])) \
                and len(problems) < 3:
            problems.append("row %d: %r (number %r) written as %r" % (t + 1, text, kind[1], got))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nuv", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--out", default="merlin_fuzz_out")
    parser.add_argument("--keep", action="store_true", help="keep every case's folder")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    kinds = collections.Counter()
    distinct_errors = collections.Counter()
    finding_count = 0
    with open(os.path.join(args.out, "findings.txt"), "a") as findings, \
            concurrent.futures.ThreadPoolExecutor(max_workers=min(args.jobs, 3)) as pool:
        futures = [pool.submit(run_case, args.nuv, args.seed, i, args.out, args.keep)
                   for i in range(args.first, args.first + args.count)]
        for future in concurrent.futures.as_completed(futures):
            index, kind, hard, soft, errors = future.result()
            kinds[kind] += 1
            for line in errors:
                distinct_errors[line[:240]] += 1
            for item in hard:
                findings.write("HARD seed=%d case=%d %s: %s\n" % (args.seed, index, kind, item))
                finding_count += 1
            for item in soft:
                findings.write("SOFT seed=%d case=%d %s: %s\n" % (args.seed, index, kind, item))
            findings.flush()
    with open(os.path.join(args.out, "errors.txt"), "a") as f:
        for line, n in distinct_errors.most_common():
            f.write("%6d %s\n" % (n, line))
    with open(os.path.join(args.out, "kinds.txt"), "a") as f:
        f.write("seed %d cases %d..%d\n" % (args.seed, args.first, args.first + args.count - 1))
        for kind, n in sorted(kinds.items()):
            f.write("%6d %s\n" % (n, kind))
    print("%d cases, %d hard findings; see %s" % (args.count, finding_count, args.out))
    return 1 if finding_count else 0


if __name__ == "__main__":
    sys.exit(main())
