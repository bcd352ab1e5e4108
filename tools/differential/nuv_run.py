"""Runs a program through nuv in a WORK folder of its own and reads back what
it left: the JSON report and the data sets it wrote."""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

RUN_TIMEOUT_SECONDS = 600
# Runs the command of its arguments on the first core this process may use.
ONE_CORE_LAUNCHER = ("import os, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
                     "os.execv(sys.argv[1], sys.argv[1:])")


@dataclass
class DataSet:
    raw: bytes

    @property
    def header(self):
        return self.rows_with_header()[0] if self.raw else []

    @property
    def rows(self):
        return self.rows_with_header()[1:]

    def rows_with_header(self):
        return list(csv.reader(io.StringIO(self.raw.decode("utf-8"))))


@dataclass
class RunResult:
    steps: list  # the JSON report's steps
    data_sets: dict  # lower-case member name -> DataSet, for every data set written or changed
    exit_code: int
    log: str


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\n").writerows([header] + rows)


def run_program(nuv, program, data_dir, extra_data=None, host_options=(), one_core=False):
    """Runs `program` with WORK a copy of `data_dir` (plus `extra_data`, name ->
    (header, rows)). `host_options` are --option NAME=VALUE pairs; `one_core`
    lets the process run on one core only (the data-set reader's threads
    follow the cores the process may use). Library OUT is a folder of its
    own (the example programs write their data sets there); its data sets
    are read back with WORK's, by member name."""
    work = tempfile.mkdtemp(prefix="nuv-differential-")
    try:
        data = os.path.join(work, "data")
        shutil.copytree(data_dir, data)
        out_library = os.path.join(work, "out")
        os.mkdir(out_library)
        for name, (header, rows) in (extra_data or {}).items():
            write_csv(os.path.join(data, name + ".csv"), header, rows)
        # A data set counts as written when its file was replaced or touched,
        # not only when its bytes changed: an output file left in the data
        # folder by an earlier run, rewritten with the same bytes, is still
        # this run's output.
        before = {name: _file_state(os.path.join(data, name)) for name in os.listdir(data)}
        with open(os.path.join(work, "program.nuv"), "w", encoding="utf-8") as f:
            f.write(program)
        command = [nuv, "--work", data, "--lib", "out=" + out_library, "--json", os.path.join(work, "report.json")]
        if one_core:
            # Set in the child before nuv starts (preexec_fn is unsafe in a
            # process that runs threads, as the checks do).
            command = [sys.executable, "-c", ONE_CORE_LAUNCHER] + command
        for option in host_options:
            command += ["--option", option]
        command.append(os.path.join(work, "program.nuv"))
        environment = dict(os.environ, OPENBLAS_NUM_THREADS="1")
        process = subprocess.run(command, cwd=work, capture_output=True, text=True, env=environment,
                                 timeout=RUN_TIMEOUT_SECONDS)
        try:
            with open(os.path.join(work, "report.json"), encoding="utf-8") as f:
                steps = json.load(f)["steps"]
        except (OSError, ValueError) as error:
            raise RuntimeError(f"nuv wrote no readable report (exit {process.returncode}): {error}\n"
                               + process.stderr[-2000:])
        written = {}
        for name in os.listdir(data):
            if not name.endswith(".csv"):
                continue
            state = _file_state(os.path.join(data, name))
            if before.get(name) != state:
                written[name[:-4].lower()] = DataSet(state[2])
        for name in os.listdir(out_library):
            if name.endswith(".csv"):
                member = name[:-4].lower()
                if member in written:
                    raise RuntimeError(f"data set {member} was written both in WORK and in OUT")
                written[member] = DataSet(_file_bytes(os.path.join(out_library, name)))
        return RunResult(steps, written, process.returncode, process.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _file_state(path):
    """The file's identity, modification time and bytes."""
    status = os.stat(path)
    return status.st_ino, status.st_mtime_ns, _file_bytes(path)


def _file_bytes(path):
    with open(path, "rb") as f:
        return f.read()
