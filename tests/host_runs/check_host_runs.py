#!/usr/bin/env python3
"""Runs nuv on small programs and checks what a user sees of its files and
messages: library names refused alike by --lib and LIBNAME, reports written
whole (or not at all) with the system's reason, the mode of the files it
writes, a data set written twice in a step, offending values quoted short,
control characters from data shown escaped, and the BY group a log message
is for.

Usage: check_host_runs.py NUV
Exit 0 when every case passes, 1 otherwise.
"""
import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time

NUV = None
KEST = "proc kestrel data=d; model y = x / noprint; run;\n"


def data_rows(count=30):
    rows = ["y,x"]
    for t in range(count):
        rows.append(f"{1 + 0.5 * t + (t % 3) * 0.25},{t}")
    return "\n".join(rows) + "\n"


def run(work, program, *options, umask=None, file_limit=None, memory_limit=None, open_files=None):
    (work / "p.nuv").write_bytes(program if isinstance(program, bytes) else program.encode())
    (work / "d.csv").exists() or (work / "d.csv").write_text(data_rows())

    def limits():
        if umask is not None:
            os.umask(umask)
        if file_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
        if open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    return subprocess.run([NUV, "--work", str(work), *options, str(work / "p.nuv")], capture_output=True,
                          preexec_fn=limits, timeout=120, cwd=work)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def case_library_names_refused_alike(work):
    (work / "lib").mkdir()
    for name in ["a/b", "..", "abcdefghi", "1abc", "a.b", "\x1b[31m"]:
        by_option = run(work, KEST, "--lib", f"{name}={work / 'lib'}")
        check(by_option.returncode == 3, f"--lib {name!r}: exit {by_option.returncode}")
        check(b"is not a valid library name" in by_option.stderr, f"--lib {name!r}: {by_option.stderr!r}")
        check(b"\x1b" not in by_option.stderr, f"--lib {name!r}: a raw escape on the terminal")
        by_statement = run(work, f"libname {name} '{work / 'lib'}';\n" + KEST)
        check(b"is not a valid library name" in by_statement.stderr,
              f"LIBNAME {name!r}: {by_statement.stderr!r}")
    spaced = run(work, KEST, "--lib", f"a b={work / 'lib'}")
    check(spaced.returncode == 3 and b"is not a valid library name" in spaced.stderr, spaced.stderr)
    for name in ["mylib", "_x", "abcdefgh", "L1"]:
        by_option = run(work, KEST, "--lib", f"{name}={work / 'lib'}")
        check(by_option.returncode == 0, f"--lib {name!r}: exit {by_option.returncode} {by_option.stderr!r}")
        by_statement = run(work, f"libname {name} '{work / 'lib'}';\n" + KEST)
        check(by_statement.returncode == 0 and b"refers to" in by_statement.stderr,
              f"LIBNAME {name!r}: {by_statement.stderr!r}")


def case_a_relative_libname_path_is_taken_from_the_current_directory_and_said(work):
    # The run's current directory is `work`; WORK is its folder "w".
    (work / "w").mkdir()
    (work / "lib").mkdir()
    (work / "w" / "d.csv").write_text(data_rows())
    (work / "p.nuv").write_text("libname mine 'lib';\nproc kestrel data=d outest=mine.est; model y = x / noprint; run;\n")
    result = subprocess.run([NUV, "--work", str(work / "w"), str(work / "p.nuv")], capture_output=True, cwd=work,
                            timeout=120)
    check(result.returncode == 0, f"exit {result.returncode} {result.stderr[-300:]!r}")
    check(f"Library MINE refers to 'lib' (the folder {work.resolve() / 'lib'} from the current directory)".encode()
          in result.stderr, result.stderr[-400:])
    check((work / "lib" / "est.csv").exists(), "the data set is not in the folder the note names")


def case_a_full_disk_gives_one_error_naming_the_data_set_and_one_code(work):
    # A file-size limit (with SIGXFSZ ignored, as a full disk answers):
    # one ERROR names the data set and its file, never the temporary file,
    # and the step ends with the code of a failed host operation however far
    # its pass had gone.
    write_long_data(work)
    programs = {
        "OUTEST= COVOUT": ("proc kestrel data=d outest=e covout; model y = x; run;\n", (20, 300)),
        "OUTPUT OUT=": ("proc kestrel data=long; model y = x / noprint; output out=e p=p r=r; run;\n",
                        (300, 1 << 20)),
    }
    for member, (program, limits) in programs.items():
        for limit in limits:
            result = run(work, program, file_limit=limit)
            log = result.stderr.decode()
            errors = [line for line in log.splitlines() if line.startswith("ERROR")]
            where = f"{member} under {limit} bytes"
            check(result.returncode == 2, f"{where}: exit {result.returncode}: {log[-400:]}")
            check(errors[0] == f"ERROR: Cannot write the data set WORK.E to {work / 'e.csv'}: File too large.",
                  f"{where}: {errors}")
            check(errors[1:] == ["ERROR: PROCEDURE KESTREL ended with completion code 1020."], f"{where}: {errors}")
            left = [p.name for p in work.iterdir() if p.name.startswith(".")]
            check(not left, f"{where}: left behind: {left}")


def case_report_in_a_folder_that_cannot_be_written_is_refused_before_the_run(work):
    # Found after the program, the run would be lost for the report: the
    # path is checked first, and the reason names it.
    (work / "plain").write_text("a file, not a folder\n")
    (work / "folder").mkdir()
    for flag in ["--json", "--html"]:
        for target, reason in [(work / "absent" / "r.out",
                                f"cannot create a file in {work / 'absent'}: No such file or directory"),
                               (work / "plain" / "r.out",
                                f"cannot create a file in {work / 'plain'}: Not a directory"),
                               (work / "folder", "it is a folder")]:
            result = run(work, KEST, flag, str(target))
            expected = f"nuv: cannot write {target}: {reason}"
            check(expected.encode() in result.stderr, f"{flag} {target}: {result.stderr[-300:]!r}")
            check(result.returncode == 3, f"{flag} {target}: exit {result.returncode}")
            check(b"completion code" not in result.stderr, f"{flag} {target}: the program ran")
        check(not (work / "absent").exists(), f"{flag}: a folder was made")
        check(list((work / "folder").iterdir()) == [], f"{flag}: files left in the folder")
        left = [p.name for p in work.iterdir() if p.name.startswith(".")]
        check(not left, f"{flag}: temporary files left: {left}")


def case_report_onto_a_file_that_is_not_a_regular_file_is_refused_before_the_run(work):
    # The report is renamed into place when complete: onto a pipe (or a
    # device such as /dev/null, when nuv may write in /dev) the rename
    # would put a regular file where the pipe or device was.
    for flag in ["--json", "--html"]:
        target = work / "report.pipe"
        os.mkfifo(target)
        result = run(work, KEST, flag, str(target))
        expected = f"nuv: cannot write {target}: it is not a regular file (a device, pipe or socket), " \
                   "which the report would replace"
        check(expected.encode() in result.stderr, f"{flag} {target}: {result.stderr[-300:]!r}")
        check(result.returncode == 3, f"{flag} {target}: exit {result.returncode}")
        check(b"completion code" not in result.stderr, f"{flag} {target}: the program ran")
        check(target.is_fifo(), f"{flag}: the pipe was replaced")
        target.unlink()
        left = [p.name for p in work.iterdir() if p.name.startswith(".")]
        check(not left, f"{flag}: temporary files left: {left}")


def case_report_with_an_empty_file_name_is_refused(work):
    # An empty value would otherwise read as no report asked for.
    for flag in ["--json", "--html"]:
        result = run(work, KEST, flag, "")
        check(f"nuv: {flag} needs a file name".encode() in result.stderr, f"{flag}: {result.stderr[-300:]!r}")
        check(result.returncode == 3, f"{flag}: exit {result.returncode}")
        check(b"completion code" not in result.stderr, f"{flag}: the program ran")


def case_library_folder_that_is_a_file_is_told_as_such(work):
    # "does not exist" would send the user looking for a path that is there.
    plain = work / "plain.csv"
    plain.write_text("y,x\n1,2\n")
    run(work, KEST)  # writes the program p.nuv
    by_work = subprocess.run([NUV, "--work", str(plain), str(work / "p.nuv")], capture_output=True, timeout=120)
    check(f"nuv: the WORK directory {plain} is a file, not a folder".encode() in by_work.stderr, by_work.stderr)
    check(by_work.returncode == 3, f"--work: exit {by_work.returncode}")
    by_option = run(work, KEST, "--lib", f"f={plain}")
    check(f"nuv: the directory {plain} of library f is a file, not a folder".encode() in by_option.stderr,
          by_option.stderr)
    check(by_option.returncode == 3, f"--lib: exit {by_option.returncode}")
    by_statement = run(work, f"libname f '{plain}';\n" + KEST)
    check(f"The directory '{plain}' of library F is a file, not a folder.".encode() in by_statement.stderr,
          by_statement.stderr)
    missing = run(work, f"libname f '{work / 'absent'}';\n" + KEST)
    check(f"The directory '{work / 'absent'}' of library F does not exist.".encode() in missing.stderr,
          missing.stderr)


def case_report_that_cannot_be_written_keeps_the_previous_one(work):
    for flag, name in [("--json", "r.json"), ("--html", "r.html")]:
        target = work / name
        target.write_text("the previous report\n")
        result = run(work, KEST, flag, str(target), file_limit=64)
        check(f"nuv: cannot write {target}: File too large".encode() in result.stderr,
              f"{flag}: {result.stderr[-300:]!r}")
        check(target.read_text() == "the previous report\n", f"{flag}: the previous report was replaced")
        left = [p.name for p in work.iterdir() if p.name.startswith(f".{name}.")]
        check(not left, f"{flag}: temporary files left: {left}")
        written = run(work, KEST, flag, str(target))
        check(written.returncode == 0 and target.read_text() != "the previous report\n",
              f"{flag}: not replaced by a good run")
    json.loads((work / "r.json").read_text())


def case_reports_that_would_overwrite_each_other_are_refused(work):
    # One file for both reports, or a report option given twice, would lose
    # a report the user asked for without a word: refused before the run.
    same = work / "r.out"
    for options in [("--json", str(same), "--html", str(same)),
                    ("--json", str(same), "--html", str(work / "." / "r.out")),
                    # One name relative to the current folder, one absolute.
                    ("--json", "r.out", "--html", str(same)),
                    ("--json", "r.out", "--html", "./r.out"),
                    ("--json", str(work / "a.json"), "--json", str(work / "b.json")),
                    ("--html", str(work / "a.html"), "--html", str(work / "b.html"))]:
        result = run(work, KEST, *options)
        check(result.returncode == 3, f"{options}: exit {result.returncode} {result.stderr[-300:]!r}")
        check(b"nuv: " in result.stderr, f"{options}: no reason given: {result.stderr!r}")
        check(b"completion code" not in result.stderr, f"{options}: the program ran")
        written = [p.name for p in work.iterdir() if p.suffix in (".out", ".json", ".html")]
        check(not written, f"{options}: files written: {written}")
    both = run(work, KEST, "--json", str(work / "r.json"), "--html", str(work / "r.html"))
    check(both.returncode == 0, f"two reports: exit {both.returncode} {both.stderr[-300:]!r}")
    json.loads((work / "r.json").read_text())
    check((work / "r.html").read_text().startswith("<!DOCTYPE html>"), "the HTML report is not HTML")


def case_a_report_over_a_data_set_file_is_refused(work):
    # A data set is the .csv file of its name (in any case) in its library's
    # folder: a report there would replace one the program reads or writes,
    # or pose as one. Refused before the run for WORK and --lib libraries.
    (work / "lib").mkdir()
    writes_x = "proc kestrel data=d outest=x; model y = x / noprint; run;\n"
    (work / "d.csv").write_text(data_rows())
    data = (work / "d.csv").read_bytes()
    for options, library, member in [
            (("--json", str(work / "x.csv")), "WORK", "x"),
            (("--html", str(work / "X.CSV")), "WORK", "X"),
            (("--json", str(work / "d.csv")), "WORK", "d"),
            (("--html", str(work / "lib" / ".." / "D.Csv")), "WORK", "D"),
            (("--lib", f"mylib={work / 'lib'}", "--json", str(work / "lib" / "est.csv")), "MYLIB", "est")]:
        result = run(work, writes_x, *options)
        check(result.returncode == 3, f"{options}: exit {result.returncode} {result.stderr[-300:]!r}")
        expected = f"it is a data set file of library {library}"
        check(f"nuv: cannot write {options[-1]}: {expected}".encode() in result.stderr,
              f"{options}: {result.stderr[-300:]!r}")
        check(f"data set {library}.{member}".encode() in result.stderr, f"{options}: {result.stderr[-300:]!r}")
        check(b"completion code" not in result.stderr, f"{options}: the program ran")
        check(not (work / "x.csv").exists() and not (work / "lib" / "est.csv").exists(),
              f"{options}: a file was written")
        check((work / "d.csv").read_bytes() == data, f"{options}: the data set d was changed")
    # A library the program defines is known only as it runs: the report is
    # not written over its data set, and the run says why.
    (work / "out").mkdir()
    target = work / "out" / "est.csv"
    result = run(work, f"libname out '{work / 'out'}';\n"
                 "proc kestrel data=d outest=out.est; model y = x / noprint; run;\n", "--json", str(target))
    check(result.returncode != 0, f"LIBNAME: exit 0 {result.stderr[-300:]!r}")
    check(f"nuv: cannot write {target}: it is a data set file of library OUT".encode() in result.stderr,
          f"LIBNAME: {result.stderr[-300:]!r}")
    written = target.read_text()
    check("," in written and not written.startswith("{"), "LIBNAME: the data set was replaced by the report")
    # Other names in a library's folder are the user's to choose.
    for name in ["r.json", "r.csv.html", "x.csvx"]:
        result = run(work, writes_x, "--json", str(work / name))
        check(result.returncode == 0, f"{name}: exit {result.returncode} {result.stderr[-300:]!r}")
        json.loads((work / name).read_text())


def case_files_get_mode_0666_less_the_umask(work):
    program = "proc kestrel data=d outest=est; model y = x / noprint; output out=pred p=p; run;\n"
    for umask, mode in [(0o022, 0o644), (0o027, 0o640), (0o002, 0o664)]:
        result = run(work, program, "--json", str(work / "r.json"), "--html", str(work / "r.html"), umask=umask)
        check(result.returncode == 0, f"umask {umask:o}: exit {result.returncode} {result.stderr[-300:]!r}")
        for name in ["est.csv", "pred.csv", "r.json", "r.html"]:
            got = (work / name).stat().st_mode & 0o7777
            check(got == mode, f"umask {umask:o}: {name} has mode {got:o}, not {mode:o}")


def case_more_output_statements_than_open_files_are_all_written(work):
    # A limit of 256 open files (soft and hard, as `ulimit -n 256`) and a
    # step of 1,500 OUTPUT statements: every data set is written whole, with
    # the rows of a run without the limit, and no temporary file is left.
    count = 1500
    reference = run(work, "proc kestrel data=d; model y = x / noprint; output out=ref p=p; run;\n")
    check(reference.returncode == 0, f"reference: exit {reference.returncode}: {reference.stderr[-300:]!r}")
    expected = (work / "ref.csv").read_text()
    program = ("proc kestrel data=d; model y = x / noprint;\n" +
               "".join(f"output out=o{i} p=p;\n" for i in range(count)) + "run;\n")
    result = run(work, program, open_files=256)
    log = result.stderr.decode()
    errors = [line for line in log.splitlines() if line.startswith("ERROR")]
    check(result.returncode == 0 and not errors, f"exit {result.returncode}, {len(errors)} ERRORs: {errors[:2]}")
    wrong = [i for i in range(count) if not (work / f"o{i}.csv").exists() or (work / f"o{i}.csv").read_text() != expected]
    check(not wrong, f"{len(wrong)} data sets missing or not as without the limit, the first o{wrong[:1]}")
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind: {left[:3]} ({len(left)})")


def case_a_step_past_the_open_file_limit_ends_with_one_error(work):
    # So few open files that the step cannot keep one for its own data sets
    # beside its input: one ERROR names the data set and the cause, the step
    # ends with the code of a failed host operation, no temporary is left;
    # one more file and every data set is written.
    # UndefinedBehaviorSanitizer's check of a virtual call probes the
    # object's memory through a pipe, which it cannot open when the process
    # has no descriptor left, and then reports a fault that is not there: a
    # run this close to the limit is the release build's to check.
    if sanitizer_build():
        return
    program = ("proc kestrel data=d; model y = x / noprint;\n" +
               "".join(f"output out=o{i} p=p;\n" for i in range(300)) + "run;\n")
    result = run(work, program, open_files=6)
    log = result.stderr.decode()
    errors = [line for line in log.splitlines() if line.startswith("ERROR")]
    check(result.returncode == 2, f"exit {result.returncode}: {log[-300:]}")
    check(len(errors) == 2 and "the data set WORK.O" in errors[0] and errors[0].endswith(": Too many open files."),
          f"{len(errors)} ERRORs: {errors[:3]}")
    check(errors[-1:] == ["ERROR: PROCEDURE KESTREL ended with completion code 1020."], f"{errors[-2:]}")
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind: {left[:3]} ({len(left)})")
    result = run(work, program, open_files=8)
    check(result.returncode == 0, f"under 8 open files: exit {result.returncode}: {result.stderr[-300:]!r}")
    missing = [i for i in range(300) if not (work / f"o{i}.csv").exists()]
    check(not missing, f"under 8 open files: {len(missing)} data sets missing")


def case_a_data_set_written_twice_in_a_step_is_warned_about(work):
    program = "proc kestrel data=d outest=same; model y = x / noprint; output out=same p=p; run;\n"
    result = run(work, program)
    log = result.stderr.decode()
    check("WARNING: The data set WORK.SAME was written more than once in this step" in log, log[-600:])
    header = (work / "same.csv").read_text().split("\n")[0].split(",")
    rows = len((work / "same.csv").read_text().strip().split("\n")) - 1
    notes = [line for line in log.split("\n") if line.startswith("NOTE: The data set WORK.SAME has")]
    check(notes, f"no NOTE about WORK.SAME: {log[-600:]}")
    check(f"has {rows} observations and {len(header)} variables" in notes[-1],
          f"the last NOTE {notes[-1]!r} is not what is on disk ({rows} rows, {len(header)} variables)")
    output_only = run(work, "proc kestrel data=d; model y = x / noprint; output out=pred p=p; run;\n")
    check(b"NOTE: The data set WORK.PRED has 30 observations and 3 variables" in output_only.stderr,
          output_only.stderr[-600:])
    check(b"more than once" not in output_only.stderr, "a warning for a data set written once")


def case_offending_values_are_quoted_short(work):
    big = "1e" + "9" * (5 * 1024 * 1024)
    (work / "big.csv").write_text("y,x\n1,2\n" + big + ",3\n2,4\n")
    (work / "longname.csv").write_text("y," + "a" * 100000 + "\n1,2\n")
    long_name = "a" * 100000
    programs = {
        "a 5 MB numeric field": "proc kestrel data=big; model y = x; run;\n",
        "a variable name of 100,000 characters in the data": "proc kestrel data=longname; model y = x; run;\n",
        "a name of 100,000 characters in MODEL": f"proc kestrel data=d; model y = {long_name}; run;\n",
        "a name of 100,000 characters in CLASS": f"proc kestrel data=d; class {long_name}; model y = x; run;\n",
        "an unknown option of 100,000 characters": f"proc kestrel data=d {long_name}; model y = x; run;\n",
        "a number of 100,000 digits": f"proc kestrel data=d; model y = x / nlag={'9' * 100000}; run;\n",
    }
    for member, program in programs.items():
        result = run(work, program, "--json", str(work / "r.json"))
        errors = [line for line in result.stderr.split(b"\n") if line.startswith(b"ERROR")]
        check(errors, f"{member}: no ERROR line")
        longest = max(len(line) for line in result.stderr.split(b"\n"))
        check(longest < 400, f"{member}: a log line of {longest} bytes")
        check(b"bytes)" in result.stderr, f"{member}: the cut is not said: {errors[0][:300]!r}")
        size = (work / "r.json").stat().st_size
        check(size < 20000, f"{member}: the JSON report has {size} bytes")


def case_long_names_and_values_in_the_program_are_quoted_short(work):
    long = "a" * 10000
    programs = {
        "a PROC name": f"proc {long} data=d; run;\n",
        "a statement name": f"proc kestrel data=d; {long} y = x; run;\n",
        "a LIBNAME path": f"libname q '/{long}';\n" + KEST,
        "a CPUCOUNT value": f"options cpucount={long};\n" + KEST,
    }
    for member, program in programs.items():
        result = run(work, program)
        lines = result.stderr.split(b"\n")
        check([line for line in lines if line.startswith(b"ERROR")], f"{member}: no ERROR line")
        longest = max(len(line) for line in lines)
        check(longest < 1000, f"{member}: a log line of {longest} bytes")
        check(b"(10000 bytes)" in result.stderr or b"(10001 bytes)" in result.stderr,
              f"{member}: the cut is not said: {result.stderr[:300]!r}")


def case_a_new_variable_name_too_long_is_refused_at_its_statement(work):
    # Not cut to 255 characters and refused only when the data set is written.
    result = run(work, f"proc kestrel data=d; model y = x / noprint; output out=o p={'p' * 10000}; run;\n")
    log = result.stderr.decode()
    check("Line 1, OUTPUT statement: The name 'pppp" in log and "(10000 bytes)' in P= is longer than 32" in log,
          log[-600:])
    check("(255 bytes)" not in log and "completion code 1020" not in log, log[-600:])
    check(not (work / "o.csv").exists(), "the data set was written")


def case_a_class_variable_named_twice_is_refused_as_a_by_variable_is(work):
    for program, kind in [("proc kestrel data=d; by x x; model y = x; run;\n", "BY"),
                          ("proc kestrel data=d; class x x x; model y = x; run;\n", "CLASS"),
                          ("proc kestrel data=d; class X; class x; model y = x; run;\n", "CLASS")]:
        result = run(work, program)
        check(result.returncode == 2 and f"the {kind} variable x is named twice".encode() in result.stderr,
              f"{program!r}: exit {result.returncode} {result.stderr[-300:]!r}")
        check(b"completion code 22." in result.stderr, result.stderr[-300:])
    fine = run(work, "proc kestrel data=d; class x; model y = x; run;\n")
    check(fine.returncode == 0, fine.stderr[-300:])


def case_a_statement_outside_a_proc_step_refuses_the_program(work):
    # As the README's exit codes say: none of the program runs, exit 3.
    result = run(work, KEST + "model y = x;\n" + KEST)
    check(result.returncode == 3, f"exit {result.returncode} {result.stderr[-300:]!r}")
    check(b"Line 2: The statement MODEL is not inside a PROC step." in result.stderr, result.stderr[-300:])
    check(b"completion code" not in result.stderr, "a step ran")


def case_unknown_or_out_of_range_system_options_are_refused(work):
    # A misspelt option would change nothing without a word.
    for option, said in [("cpucuont=2", b"The system option CPUCUONT is not known"),
                         ("threads=99999999999999999999", b"of THREADS is not valid"),
                         ("threads=1e300", b"of THREADS is not valid")]:
        result = run(work, f"options {option};\n" + KEST)
        check(result.returncode == 2 and said in result.stderr,
              f"options {option}: exit {result.returncode} {result.stderr[-300:]!r}")
        by_flag = run(work, KEST, "--option", option.upper())
        check(by_flag.returncode == 3 and said in by_flag.stderr,
              f"--option {option}: exit {by_flag.returncode} {by_flag.stderr[-300:]!r}")
    for option in ["validvarname=v7", "ozrgraphics=off", "threads=0", "cpucount=2", "debug=1"]:
        result = run(work, f"options {option};\n" + KEST)
        check(result.returncode == 0, f"options {option}: exit {result.returncode} {result.stderr[-300:]!r}")


def case_control_characters_from_data_are_shown_escaped(work):
    rows = []
    for t in range(30):
        level = "a" if t < 15 else "x\x01y\x1b[31m"  # sorted, for the BY step
        rows.append(f"{1 + 0.5 * t + (t % 3) * 0.7},{t},{level}")
    (work / "ctl.csv").write_text("y,x,c\n" + "\n".join(rows) + "\n")
    program = "proc kestrel data=ctl; class c; model y = x c; run;\nproc kestrel data=ctl; by c; model y = x; run;\n"
    result = run(work, program, "--html", str(work / "r.html"), "--json", str(work / "r.json"))
    check(result.returncode == 0, f"exit {result.returncode}: {result.stderr[-300:]!r}")
    unsorted = run(work, "proc kestrel data=ctl; by descending c; model y = x; run;\n")
    check(b"c = 'x\\x01y\\x1b[31m'" in unsorted.stderr, f"the BY error: {unsorted.stderr[-400:]!r}")
    check(b"\x1b" not in unsorted.stderr, "a raw escape in the BY error")
    html = (work / "r.html").read_bytes()
    for where, text in [("listing", result.stdout), ("terminal", result.stderr), ("HTML", html)]:
        raw = [c for c in (b"\x01", b"\x1b") if c in text]
        check(not raw, f"raw control characters in the {where}: {raw}")
    check(b"x\\x01y\\x1b[31m" in result.stdout, "the listing does not show the level escaped")
    check(b"x\\x01y\\x1b[31m" in html, "the HTML report does not show the level escaped")
    # The JSON report keeps the value itself (its own escapes are JSON's).
    check(r"x\u0001y\u001b[31m" in (work / "r.json").read_text(), "the JSON report lost the value")


def default_action(signal_number):
    """In the child before nuv starts: the signal's action as from a terminal
    (SIGKILL's cannot be changed)."""
    if signal_number != signal.SIGKILL:
        signal.signal(signal_number, signal.SIG_DFL)


def stop_while_writing(work, signal_number):
    """Starts a run that writes WORK.BIG, sends the signal as soon as its
    temporary file is seen; gives the run's exit status and the temporary
    files seen. The run starts with the signal's default action, as from a
    terminal: a check started as a shell's background job inherits SIGINT
    ignored, and nuv rightly leaves an ignored signal ignored. A run whose
    data set was in place before the signal reached it (the checker was kept
    off the processor for the rest of the write, on a loaded machine) is
    started again; a run that goes on despite the signal, or puts a
    half-written data set in place, does so every time and is reported."""
    (work / "p.nuv").write_text("proc kestrel data=long; model y = x / noprint; output out=big p=p r=r; run;\n")
    for _ in range(3):
        (work / "big.csv").unlink(missing_ok=True)
        process = subprocess.Popen([NUV, "--work", str(work), str(work / "p.nuv")], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   preexec_fn=lambda: default_action(signal_number))
        seen = []
        deadline = time.monotonic() + 60
        while not seen and process.poll() is None and time.monotonic() < deadline:
            seen = [p.name for p in work.iterdir() if p.name.startswith(".big.csv.")]
            time.sleep(0.002)
        if seen:
            process.send_signal(signal_number)
        status = process.wait(timeout=120)
        if status != 0 and not (work / "big.csv").exists():
            break
    return status, seen


def write_long_data(work):
    with open(work / "long.csv", "w") as csv:
        csv.write("y,x\n")
        for t in range(400000):
            csv.write(f"{1 + 0.5 * (t % 97) + (t % 7) * 0.25},{t % 97}\n")


def case_a_stopped_run_leaves_no_temporary_file(work):
    write_long_data(work)
    for signal_number in [signal.SIGTERM, signal.SIGINT]:
        status, seen = stop_while_writing(work, signal_number)
        check(seen, "the run ended before its temporary file was seen")
        check(status == -signal_number, f"signal {signal_number}: exit status {status}")
        left = [p.name for p in work.iterdir() if p.name.startswith(".")]
        check(not left, f"signal {signal_number}: left behind: {left}")
        check(not (work / "big.csv").exists(), "a half-written data set was put in place")


def case_every_signal_that_ends_a_run_leaves_no_temporary_file(work):
    # A closed terminal, a reader of the listing that went away, a timer and
    # the user's signals end a run as SIGTERM does.
    write_long_data(work)
    for signal_number in [signal.SIGHUP, signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM]:
        status, seen = stop_while_writing(work, signal_number)
        check(seen, f"signal {signal_number}: the run ended before its temporary file was seen")
        check(status == -signal_number, f"signal {signal_number}: exit status {status}")
        left = [p.name for p in work.iterdir() if p.name.startswith(".")]
        check(not left, f"signal {signal_number}: left behind: {left}")


def case_a_run_stopped_with_many_data_sets_open_leaves_none_of_their_files(work):
    write_long_data(work)
    count = 100
    outputs = "".join(f"output out=o{i} p=p;\n" for i in range(count))
    (work / "p.nuv").write_text(f"proc kestrel data=long; model y = x / noprint;\n{outputs}run;\n")
    process = subprocess.Popen([NUV, "--work", str(work), str(work / "p.nuv")], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=lambda: default_action(signal.SIGTERM))
    seen = []
    deadline = time.monotonic() + 60
    while len(seen) < count and process.poll() is None and time.monotonic() < deadline:
        seen = [p.name for p in work.iterdir() if p.name.startswith(".o")]
        time.sleep(0.002)
    process.send_signal(signal.SIGTERM)
    _, log = process.communicate(timeout=120)
    check(len(seen) == count, f"{len(seen)} temporary files seen of {count}")
    check(process.returncode == -signal.SIGTERM, f"exit status {process.returncode}")
    check(b"The run was stopped by SIGTERM" in log, log[-400:])
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"{len(left)} left behind: {left[:3]}")


def start_run_with_parked_files(work, count, open_files):
    """Starts a run of `count` OUTPUT statements on 30,000 rows under a limit
    of open files that parks most of its data sets' temporary files, and
    stops it (SIGSTOP) once every one of them has been made: the rows are
    written after that, so the step is surely under way. Gives the process
    and the names of its temporary files."""
    with open(work / "rows.csv", "w") as csv:
        csv.write("y,x\n")
        for t in range(30000):
            csv.write(f"{1 + 0.5 * (t % 97) + (t % 7) * 0.25},{t % 97}\n")
    outputs = "".join(f"output out=o{i} p=p;\n" for i in range(count))
    (work / "a.nuv").write_text(f"proc kestrel data=rows; model y = x / noprint;\n{outputs}run;\n")

    def limits():
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

    process = subprocess.Popen([NUV, "--work", str(work), str(work / "a.nuv")], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=limits)
    mine = f".{process.pid}."
    seen = []
    deadline = time.monotonic() + 60
    while len(seen) < count and process.poll() is None and time.monotonic() < deadline:
        seen = [p.name for p in work.iterdir() if p.name.startswith(".o") and mine in p.name]
        time.sleep(0.001)
    process.send_signal(signal.SIGSTOP)
    return process, seen


def case_a_live_runs_parked_files_are_not_taken_for_stale_by_another_run(work):
    # Under `ulimit -n 48` a step keeps 7 data sets' files open (the last
    # place of its share is the run lock) and parks (closes between writes)
    # the other 33. Another run that writes the same names meanwhile sweeps
    # their folder for stale temporary files: it must leave every one of the
    # live run's, which then completes its step.
    count = 40
    process, seen = start_run_with_parked_files(work, count, open_files=48)
    try:
        check(len(seen) == count, f"{len(seen)} temporary files seen of {count}")
        other = run(work, "proc kestrel data=d; model y = x / noprint;\n" +
                    "".join(f"output out=o{i} p=p;\n" for i in range(count)) + "run;\n")
        check(other.returncode == 0, f"the other run: exit {other.returncode} {other.stderr[-300:]!r}")
        gone = [name for name in seen if not (work / name).exists()]
        check(not gone, f"{len(gone)} of the live run's temporary files removed, the first {gone[:1]}")
    finally:
        process.send_signal(signal.SIGCONT)
        _, log = process.communicate(timeout=300)
    errors = [line for line in log.decode().splitlines() if line.startswith("ERROR")]
    check(process.returncode == 0 and not errors, f"exit {process.returncode}, ERRORs: {errors[:2]}")
    short = [i for i in range(count) if len((work / f"o{i}.csv").read_text().splitlines()) != 30001]
    check(not short, f"data sets without the live run's 30,000 rows: o{short[:1]}")
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind: {left[:3]} ({len(left)})")


def case_a_killed_runs_parked_files_and_its_lock_are_removed_by_the_next_writes(work):
    count = 40
    process, seen = start_run_with_parked_files(work, count, open_files=48)
    process.kill()
    process.communicate(timeout=120)
    check(len(seen) == count, f"{len(seen)} temporary files seen of {count}")
    result = run(work, "proc kestrel data=d; model y = x / noprint;\n" +
                 "".join(f"output out=o{i} p=p;\n" for i in range(count)) + "run;\n")
    check(result.returncode == 0, f"exit {result.returncode} {result.stderr[-300:]!r}")
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind after the next writes: {left[:3]} ({len(left)})")


def case_a_file_size_limit_ends_the_run_with_a_log_line_and_no_temporary_file(work):
    # ulimit -f with the signal's default action: the write that passes the
    # limit raises SIGXFSZ.
    write_long_data(work)
    (work / "p.nuv").write_text("proc kestrel data=long; model y = x / noprint; output out=big p=p r=r; run;\n")

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    result = subprocess.run([NUV, "--work", str(work), str(work / "p.nuv")], capture_output=True,
                            preexec_fn=limit, timeout=120)
    check(result.returncode == -signal.SIGXFSZ, f"exit status {result.returncode} {result.stderr[-300:]!r}")
    check(b"The run was stopped by SIGXFSZ" in result.stderr, result.stderr[-300:])
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind: {left}")


def case_a_killed_runs_temporary_file_is_removed_by_the_next_write(work):
    write_long_data(work)
    status, seen = stop_while_writing(work, signal.SIGKILL)
    check(seen and status == -signal.SIGKILL, f"exit status {status}, seen {seen}")
    check(all((work / name).exists() for name in seen), "nothing was left to remove")
    result = run(work, "proc kestrel data=d; model y = x / noprint; output out=big p=p; run;\n")
    check(result.returncode == 0, result.stderr[-300:])
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"left behind after the next write: {left}")



def sanitizer_build():
    """AddressSanitizer reserves terabytes of address space: it cannot run
    under a virtual-memory limit at all."""
    with open(NUV, "rb") as binary:
        return b"__asan_init" in binary.read()


def write_million_rows(work):
    # 1,000 BY groups g of 1,000 rows each.
    lines = ["t,g,x1,x2,y"]
    for t in range(1000000):
        x1, x2 = (t * 7919) % 1000 / 1000, (t * 104729) % 997 / 997
        lines.append(f"{t},{t // 1000},{x1:.4f},{x2:.4f},{1 + x1 + 2 * x2 + (t * 31) % 101 / 400:.4f}")
    (work / "big.csv").write_text("\n".join(lines) + "\n")


def case_memory_running_out_ends_the_step_with_its_code_and_keeps_no_cut_group(work):
    # Under these limits memory runs out while the output's lines are
    # formatted on helper threads, or while its rows are held: the step ends
    # with the out-of-memory code (never an abort), leaves no temporary
    # file, and an output kept for some BY groups holds every row of each.
    if sanitizer_build():
        return
    write_million_rows(work)
    programs = {"pm": "proc merlin data=big; model y = x1(10,3) x2 / nlag=1; output out=pm p=p; run;\n",
                "pmb": "proc merlin data=big; by g; model y = x1(10,3) x2 / nlag=1; output out=pmb p=p; run;\n"}
    for limit_kb in (250000, 300000):
        for member, program in programs.items():
            (work / f"{member}.csv").unlink(missing_ok=True)
            result = run(work, program, memory_limit=limit_kb * 1024)
            log = result.stderr.decode(errors="replace")
            where = f"{member} under {limit_kb} KB"
            check(result.returncode in (0, 2), f"{where}: exit {result.returncode}: {log[-600:]}")
            if result.returncode == 2:
                check("completion code 1016." in log, f"{where}: {log[-600:]}")
            left = [p.name for p in work.iterdir() if p.name.startswith(".")]
            check(not left, f"{where}: temporary files left: {left}")
            if member == "pmb" and (work / "pmb.csv").exists():
                rows = (work / "pmb.csv").read_text().splitlines()
                group = rows[0].split(",").index("g")
                counts = {}
                for row in rows[1:]:
                    counts[row.split(",")[group]] = counts.get(row.split(",")[group], 0) + 1
                cut = {g: n for g, n in counts.items() if n != 1000}
                check(not cut, f"{where}: BY groups written in part: {sorted(cut.items())[:5]}")


def case_a_by_output_cut_by_a_file_size_limit_keeps_the_groups_written_whole(work):
    # The file size limit stops the output's writes in the middle of a BY
    # group: the data set keeps the groups written whole, the file ends at
    # the end of a group, and the WARNING names the first group left out.
    write_million_rows(work)
    program = "proc kestrel data=big; by g; model y = x1 x2 / noprint; output out=pmb p=p; run;\n"
    result = run(work, program, file_limit=24000000)
    log = result.stderr.decode(errors="replace")
    check(result.returncode == 2 and "completion code 1020." in log, f"exit {result.returncode}: {log[-600:]}")
    left = [p.name for p in work.iterdir() if p.name.startswith(".")]
    check(not left, f"temporary files left: {left}")
    check((work / "pmb.csv").exists(), f"the groups written whole were not kept: {log[-600:]}")
    rows = (work / "pmb.csv").read_bytes().decode().split("\n")
    check(rows[-1] == "", "the file does not end with a whole line")
    group = rows[0].split(",").index("g")
    counts = {}
    for row in rows[1:-1]:
        counts[int(row.split(",")[group])] = counts.get(int(row.split(",")[group]), 0) + 1
    kept = len(counts)
    check(kept > 0 and sorted(counts) == list(range(kept)), f"groups kept: {sorted(counts)[:5]}...")
    check(set(counts.values()) == {1000}, f"BY groups written in part: {[(g, n) for g, n in counts.items() if n != 1000][:5]}")
    check(f"Rows of the data set WORK.PMB could not be written (BY groups g={kept}; " in log, log[-2000:])
    check(f"NOTE: The data set WORK.PMB has {kept * 1000} observations" in log, log[-600:])


def usage_of_models(work, count):
    (work / "p.nuv").write_text("proc kestrel data=d;\n" + "   model y = x / noprint;\n" * count + "run;\n")
    process = subprocess.Popen([NUV, "--work", str(work), str(work / "p.nuv")], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, cwd=work)
    log = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    check(process.returncode == 0, f"{count} models: exit {process.returncode}: {log[-300:]!r}")
    return usage


def peak_kb_of_models(work, count):
    return usage_of_models(work, count).ru_maxrss


def user_seconds_of_models(work, count):
    # The least of three runs: a busy machine only ever adds time, and with
    # two a single slow run of the smaller program once made linear work
    # look quadratic on a loaded machine.
    return min(usage_of_models(work, count).ru_utime for _ in range(3))


def case_noprint_models_do_not_hold_their_rows_until_the_step_ends(work):
    # Each model's rows of the group (with the block of records they were
    # read through, 32 KB) went with the step's end: 10,000 NOPRINT models
    # held about 53 KB each. What a model still holds is its statement's
    # share of the step (its design, its names): well under that. Under
    # AddressSanitizer freed blocks wait in its quarantine and every block
    # carries red zones, so peak memory says nothing of what was released:
    # the release build's run is the one that checks it.
    if sanitizer_build():
        return
    (work / "d.csv").write_text(data_rows())
    fewer, more = peak_kb_of_models(work, 500), peak_kb_of_models(work, 2500)
    per_model = (more - fewer) / 2000
    check(per_model < 30, f"peak memory grows by {per_model:.1f} KB a model ({fewer} KB, {more} KB)")


def case_the_cpu_time_of_noprint_models_grows_with_their_count_not_its_square(work):
    # Each MODEL statement looked for the statement being parsed, its
    # restriction set, its HETERO record and the step's EFFECT statements by
    # walking the lists from their heads, and appended its nodes after a
    # walk to their tails: 8 times the models took about 30 times the CPU.
    # Linear work gives about 8 (the start of the run weighs a little on
    # the smaller run); the bound, twice that, leaves room for a loaded
    # machine. Under
    # AddressSanitizer time is the instrumentation's: the release build's
    # run is the one that checks it.
    if sanitizer_build():
        return
    (work / "d.csv").write_text(data_rows())
    fewer, more = user_seconds_of_models(work, 1500), user_seconds_of_models(work, 12000)
    check(more < 16 * max(fewer, 0.01), f"1,500 models: {fewer:.2f} s user, 12,000: {more:.2f} s")


# The log of a step with BY groups: the first message of a group is followed
# by one line naming the group, a group without messages gets none, and a
# step without BY variables none at all.
NO_ROWS_WARNING = "WARNING: No observations are usable for the model in this BY group; it is not estimated."
GROUP_TWO_NOTE = "NOTE: The message above is for the BY group g=2, as are those after it until another BY group is named."


def by_group_log_lines(work, program, exit_code):
    # Groups 1 and 3 are complete; in group 2 the response is missing, so
    # every model of that group fails (completion code 112, exit 2) when
    # the step has BY groups.
    rows = ["g,x,y"]
    for g in (1, 2, 3):
        for t in range(6):
            rows.append(f"{g},{t}," + ("." if g == 2 else f"{1 + 0.5 * t + (t % 2) * 0.25}"))
    (work / "d.csv").write_text("\n".join(rows) + "\n")
    result = run(work, program)
    check(result.returncode == exit_code, f"exit {result.returncode}: {result.stderr!r}")
    return result.stderr.decode().splitlines()


def case_two_models_failing_in_by_group_two_give_one_line_after_the_first(work):
    lines = by_group_log_lines(work, "proc kestrel data=d; by g; model y = x / noprint; model y = x / noprint; run;\n",
                               2)
    check("ERROR: PROCEDURE KESTREL ended with completion code 112." in lines, lines)
    check(lines.count(NO_ROWS_WARNING) == 2, lines)
    check(lines.count(GROUP_TWO_NOTE) == 1, lines)
    check(lines.index(GROUP_TWO_NOTE) == lines.index(NO_ROWS_WARNING) + 1, lines)
    check(not any("BY group g=1" in line or "BY group g=3" in line for line in lines), lines)


def case_a_step_without_by_names_no_group(work):
    lines = by_group_log_lines(work, "proc kestrel data=d; model y = x / noprint; run;\n", 0)
    check(not any("for the BY group" in line for line in lines), lines)

CASES = [v for k, v in sorted(globals().items()) if k.startswith("case_")]


def main(argv):
    global NUV
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    NUV = os.path.abspath(argv[1])
    passed = failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="nuv-host-run-") as work:
            try:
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
