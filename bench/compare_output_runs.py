#!/usr/bin/env python3
"""Runs the same programs with two builds of nuv and compares everything a
user gets: every file the run leaves in its folder, the listing and the log
(the run's folder name replaced by one word). For a change of speed or
structure in the writing of output data sets, which must leave every byte
as it was.

Usage: compare_output_runs.py NUV_BEFORE NUV_AFTER
Each program runs with no limit and under `ulimit -n 40` (most data sets'
files parked between writes). Exit 0 when all agree.
"""
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data"

OPTIONS = ["p=p", "p=p r=res", "pm=pm rm=rm", "lcl=l ucl=u", "lclm=lm uclm=um alphaclm=0.1",
           "p=p r=res lcl=l ucl=u lclm=lm uclm=um", "cev=v cpev=pv", "p=p cev=v"]


def outputs(prefix, count, garch=False, merlin=False):
    chosen = [o for o in OPTIONS if (garch or "cev" not in o) and not (merlin and ("cev" in o or "rm=" in o))]
    return "".join(f"   output out={prefix}{i} {chosen[i % len(chosen)]};\n" for i in range(count))


def programs():
    return {
        "models_by_missing": (
            "proc kestrel data=sales;\n   model sales = price / noprint;\n" + outputs("a", 40) +
            "   model sales = sales_lag price / nlag=1 noprint;\n" + outputs("b", 40) +
            "   output out=same p=p;\n" * 20 + "run;\n"),
        "by_groups_class": (
            "proc kestrel data=breaks;\n   by g;\n   class c;\n   model y = x c / noprint;\n" +
            outputs("c", 40) + "   model y = x / nlag=2 noprint;\n" + outputs("d", 30) + "run;\n"),
        "garch_nlp": (
            "proc kestrel data=garch optimizer=nlp;\n   model r = x / nlag=1 garch=(q=1,p=1) noprint;\n" +
            outputs("e", 40, garch=True) + "run;\n"),
        "garch_default_ar_ml": (
            "proc kestrel data=garch;\n   model r = x / garch=(q=1,p=1) noprint;\n" +
            outputs("f", 40, garch=True) + "   model r = x / nlag=1 method=ml noprint;\n" + outputs("h", 30) +
            "run;\n"),
        # More rows held than the budget of the data sets written lately:
        # the earlier data sets are written while the later ones fill, in
        # each BY group.
        "many_by_groups_class": (
            "proc kestrel data=breaks;\n   by g;\n   class c;\n   model y = x c / noprint;\n" +
            outputs("k", 600) + "run;\n"),
        "many_data_sets": (
            "proc kestrel data=forecast;\n   model y = x1 x2 / noprint;\n" + outputs("n", 1500) + "run;\n"),
        "merlin_by": (
            "proc merlin data=breaks;\n   by g;\n   model y = x(4,2) / nlag=1;\n" + outputs("m", 40, merlin=True) +
            "run;\n"),
    }


def prepare(work):
    for name in ["sales.csv", "garch.csv", "forecast.csv"]:
        shutil.copy(EXAMPLES / name, work / name)
    rows = (EXAMPLES / "breaks.csv").read_text().splitlines()
    lines = [rows[0] + ",g,c"]
    for k, row in enumerate(rows[1:]):
        fields = row.split(",")
        if k % 17 == 5:
            fields[2] = ""  # a missing response
        lines.append(",".join(fields) + f",{k * 3 // len(rows)},{'abc'[k % 3]}")
    (work / "breaks.csv").write_text("\n".join(lines) + "\n")


def run(nuv, work, text, open_files):
    (work / "p.nuv").write_text(text)

    def limit():
        if open_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    done = subprocess.run([nuv, "--work", str(work), str(work / "p.nuv")], capture_output=True,
                          preexec_fn=limit, timeout=600)
    files = {p.name: p.read_bytes() for p in sorted(work.iterdir()) if p.is_file()}
    clean = lambda b: b.replace(str(work).encode(), b"WORK")
    return done.returncode, clean(done.stdout), clean(done.stderr), files


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    differ = 0
    for name, text in programs().items():
        for open_files in [None, 40]:
            results = []
            for nuv in argv[1:]:
                with tempfile.TemporaryDirectory(prefix="nuv-compare-") as work:
                    work = pathlib.Path(work) / "w"
                    work.mkdir()
                    prepare(work)
                    results.append(run(nuv, work, text, open_files))
            before, after = results
            same = before == after
            differ += not same
            print(f"{'same' if same else 'DIFFER'}  {name:<22} limit {open_files or '-':<4} exit {after[0]} "
                  f"{len(after[3])} files, {after[2].count(b'ERROR')} ERROR lines")
            if not same:
                for k, label in enumerate(["exit", "listing", "log"]):
                    if before[k] != after[k]:
                        print(f"        the {label} differs")
                changed = [f for f in set(before[3]) | set(after[3]) if before[3].get(f) != after[3].get(f)]
                print(f"        files that differ: {sorted(changed)[:5]} ({len(changed)})")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
