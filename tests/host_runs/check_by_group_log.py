#!/usr/bin/env python3
"""Runs nuv on a step with BY groups and checks what its log (standard
error) says of them: the first message of a group is followed by one line
naming the group, a group without messages gets none, and a step without BY
variables none at all.

Usage: check_by_group_log.py NUV
Exit 0 when every case passes, 1 otherwise.
"""
import pathlib
import subprocess
import sys
import tempfile

NUV = None
WARNING = "WARNING: No observations are usable for the model in this BY group; it is not estimated."
NOTE = "NOTE: The message above is for the BY group g=2, as are those after it until another BY group is named."


def write_data(work):
    # Groups 1 and 3 are complete; in group 2 the response is missing.
    rows = ["g,x,y"]
    for g in (1, 2, 3):
        for t in range(6):
            y = "." if g == 2 else f"{1 + 0.5 * t + (t % 2) * 0.25}"
            rows.append(f"{g},{t},{y}")
    (work / "d.csv").write_text("\n".join(rows) + "\n")


def log_lines(work, program):
    (work / "p.nuv").write_text(program)
    result = subprocess.run([NUV, "--work", str(work), str(work / "p.nuv")], capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"exit {result.returncode}: {result.stderr}")
    return result.stderr.splitlines()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def case_two_models_failing_in_group_two_give_one_line_after_the_first(work):
    lines = log_lines(work, "proc kestrel data=d; by g; model y = x / noprint; model y = x / noprint; run;\n")
    check(lines.count(WARNING) == 2, lines)
    check(lines.count(NOTE) == 1, lines)
    check(lines.index(NOTE) == lines.index(WARNING) + 1, lines)
    check(not any("BY group g=1" in line or "BY group g=3" in line for line in lines), lines)


def case_a_step_without_by_names_no_group(work):
    lines = log_lines(work, "proc kestrel data=d; model y = x / noprint; run;\n")
    check(not any("for the BY group" in line for line in lines), lines)


CASES = [v for k, v in sorted(globals().items()) if k.startswith("case_")]


def main(argv):
    global NUV
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    NUV = argv[1]
    passed = failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="nuv-by-log-") as work:
            try:
                write_data(pathlib.Path(work))
                case(pathlib.Path(work))
                passed += 1
                print(f"ok      {case.__name__[5:]}")
            except (AssertionError, subprocess.TimeoutExpired) as error:
                failed += 1
                print(f"FAILED  {case.__name__[5:]}: {error}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
