#!/usr/bin/env python3
"""Runs build/nuv as a user would, under limits and with hostile input: each
case must end promptly with the stated exit code and message, never hang or
crash.

usage: nuv_limits.py NUV DATA_DIR
"""
import os
import resource
import subprocess
import sys
import tempfile

# A run that has not ended by then hangs.
TIMEOUT_SECONDS = 60
# Cases that must end far sooner: a refusal made before any work has no
# reason to take more than a moment. The moment is the run's processor time
# (user and system), which the machine's load does not lengthen as it does
# the time on the clock: the check is on the work done, not on the speed of
# a shared machine.
QUICK_CASES = {"PdlLagBeyondTheSample": 10}
# The virtual-memory limit of the memory case, in bytes (ulimit -v 200000).
MEMORY_LIMIT = 200000 * 1024

OLS = "proc kestrel data=quickstart;\n  model y = x1 x2;\nrun;\n"


def sanitizer_build(nuv):
    """AddressSanitizer reserves terabytes of address space: it cannot run
    under a virtual-memory limit at all."""
    with open(nuv, "rb") as binary:
        return b"__asan_init" in binary.read()


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def children_processor_seconds():
    """The processor time of the child processes ended and waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(nuv, data, args, program=None, env_changes=None, preexec=None):
    """The run's exit code (None when it did not end within TIMEOUT_SECONDS),
    its log, and the processor seconds it took."""
    env = dict(os.environ)
    for name, value in (env_changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    with tempfile.TemporaryDirectory() as work:
        command = [nuv, "--work", data] + args
        if program is not None:
            path = os.path.join(work, "p.nuv")
            with open(path, "w") as f:
                f.write(program)
            command.append(path)
        before = children_processor_seconds()
        try:
            done = subprocess.run(command, env=env, capture_output=True, text=True, errors="replace",
                                  timeout=TIMEOUT_SECONDS, preexec_fn=preexec)
        except subprocess.TimeoutExpired:
            return None, "", None
        return done.returncode, done.stderr, children_processor_seconds() - before


# name, nuv arguments, program text, environment changes, memory limit,
# expected exit codes, a text the log must hold
CASES = [
    # The BLAS library loaded before main must start no thread pool when the
    # user chose no count: its threads would retry their buffers under the
    # limit for ever.
    ("MemoryLimitWithoutAChosenBlasCount", [], OLS, {"OPENBLAS_NUM_THREADS": None}, True, {0},
     "completion code 0"),
    ("MemoryLimitWithAChosenBlasCount", [], OLS, {"OPENBLAS_NUM_THREADS": "1"}, True, {0},
     "completion code 0"),
    ("ProgramThatNeverEnds", ["/dev/zero"], None, {}, False, {3},
     "the program /dev/zero is larger than 64 MB"),
    ("CpucountBeyondInt", ["--option", "CPUCOUNT=2147483647"], OLS, {}, False, {3},
     "The value 2147483647 of CPUCOUNT is out of range: it must be a number between 1 and 1024."),
    ("CpucountStatementOutOfRange", [], "options cpucount=257000;\n" + OLS, {}, False, {2},
     "The value 257000 of CPUCOUNT is out of range"),
    # More threads than the covariance extension makes per-thread objects
    # for: the step releases those it made, no more.
    ("CpucountAboveTheCovarianceExtensionsLargest", [], "options cpucount=300;\n" + OLS, {}, False, {0},
     "completion code 0"),
    # Orders and lag windows the rows cannot support are refused before the
    # autoregressive or GARCH passes, not estimated for minutes.
    ("ArLagsBeyondTheSampleByLikelihood", [],
     "proc kestrel data=quickstart;\n  model y = x1 x2 / nlag=99 method=ml;\nrun;\n", {}, False, {2},
     "NLAG=99 asks more than the 120 rows of the model can support: 102 parameters would be left 21 rows"),
    ("ArchOrderBeyondTheSample", [],
     "proc kestrel data=garch;\n  model r = x / garch=(q=500,p=1);\nrun;\n", {}, False, {2},
     "GARCH Q=500 asks more than the 600 rows of the model can support"),
    ("ArLagsWithGarchBeyondTheSample", [],
     "proc kestrel data=garch;\n  model r = x / nlag=500 garch=(q=1,p=1);\nrun;\n", {}, False, {2},
     "NLAG=500 asks more than the 600 rows of the model can support"),
    # A distributed lag longer than the rows is refused before its basis
    # (degree 10000: a hundred million values) is built.
    ("PdlLagBeyondTheSample", [],
     "proc merlin data=quickstart;\n  model y = x1(10000,,,both);\nrun;\n", {}, False, {2},
     "The distributed lag x1(10000) asks more than the 120 rows of the model can support: 10002 "
     "parameters would be left 0 rows once the lags have started; the model is not estimated.\n"
     "ERROR: PROCEDURE MERLIN ended with completion code 112."),
    ("BreakPointThreadsAboveTheExtensionsLargest", [],
     "proc kestrel data=breaks;\n  model y = x / bp=(m=2 nthreads=300);\nrun;\n", {}, False, {0},
     "completion code 0"),
]


def main():
    nuv, data = sys.argv[1], sys.argv[2]
    asan = sanitizer_build(nuv)
    failures = 0
    for name, args, program, env_changes, memory_limit, codes, text in CASES:
        if memory_limit and asan:
            print(f"SKIPPED {name}: a sanitizer build cannot run under a memory limit")
            continue
        code, log, seconds = run(nuv, data, args, program, env_changes, limit_memory if memory_limit else None)
        quick = QUICK_CASES.get(name)
        if code is None:
            print(f"FAILED {name}: still running after {TIMEOUT_SECONDS} s")
            failures += 1
        elif quick is not None and seconds > quick:
            print(f"FAILED {name}: {seconds:.1f} s of processor time (at most {quick} s), exit code {code}")
            failures += 1
        elif code not in codes or text not in log:
            print(f"FAILED {name}: exit code {code} (expected {sorted(codes)}), log:\n{log[-2000:]}")
            failures += 1
        else:
            print(f"ok {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
