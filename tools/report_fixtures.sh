#!/usr/bin/env bash
# Writes the JSON report, listing and log of every program in examples/,
# tests/tools/differential/programs/ and tests/tools/report_fixtures/ (each
# with the data sets its run wrote), and the JSON report of every end-to-end
# test (the tests built on tests/support/program_fixture.h) with the data
# sets its programs write when run again through nuv, into OUT_DIR, so that
# a change meant to keep behaviour can be checked by comparing two runs:
#   tools/report_fixtures.sh build /tmp/before   (on the base commit)
#   tools/report_fixtures.sh build /tmp/after    (on the change)
#   diff -r /tmp/before /tmp/after
# The programs are those of this checkout in both runs, so BUILD_DIR may be
# another checkout's build of the base commit.
set -euo pipefail
build=${1:?usage: report_fixtures.sh BUILD_DIR OUT_DIR}
out=${2:?usage: report_fixtures.sh BUILD_DIR OUT_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
mkdir -p "$out/examples" "$out/tests"
out=$(cd "$out" && pwd)

# The programs write their output data sets into WORK: give them a copy of
# their data, so that the repository stays as it is, and keep every data
# set the library holds afterwards.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_programs() {  # DIR LABEL: every DIR/*.nuv with DIR/data as its WORK library
  local dir=$1 label=$2 program name
  mkdir -p "$out/$label"
  for program in "$dir"/*.nuv; do
    name=$(basename "$program" .nuv)
    rm -rf "$work/data" && cp -r "$dir/data" "$work/data"
    # nuv's exit code tells how the steps ended; a report is written either way.
    (cd "$work" && "$build/nuv" --work data --json "$out/$label/$name.json" "$program" \
        >"$out/$label/$name.listing" 2>"$out/$label/$name.log") || true
    mkdir -p "$out/$label/$name.data" && cp "$work"/data/*.csv "$out/$label/$name.data/"
  done
}
run_programs "$root/examples" examples
run_programs "$root/tests/tools/differential/programs" differential_programs
run_programs "$root/tests/tools/report_fixtures" report_fixtures

# The end-to-end tests keep their programs and starting data sets
# (KESTREL_PROGRAM_DIR); each is run again through nuv to keep the data sets
# it writes, which the JSON reports do not show.
programs="$work/test_programs"
mkdir -p "$programs"
for test_exe in "$build"/test_*; do
  [ -x "$test_exe" ] || continue
  # The executable's output is kept until the end, so that a failure names
  # its tests and their messages (a failure seen once must be findable).
  exe_log="$work/$(basename "$test_exe").log"
  KESTREL_REPORT_DIR="$out/tests" KESTREL_PROGRAM_DIR="$programs" OPENBLAS_NUM_THREADS=1 "$test_exe" --gtest_brief=1 >"$exe_log" 2>&1 || {
    echo "report_fixtures: $(basename "$test_exe") failed:" >&2
    if grep -q '^\[  FAILED  \]' "$exe_log"; then
      sed -n '/: Failure$/,/^\[  FAILED  \]/p' "$exe_log" | head -n 200 >&2
    else
      tail -n 40 "$exe_log" >&2  # it ended without a verdict: a crash or a signal
    fi
    exit 1
  }
done
mkdir -p "$out/test_data_sets"
for case_dir in "$programs"/*/; do
  name=$(basename "$case_dir")
  rm -rf "$work/data" && cp -r "$case_dir/data" "$work/data"
  (cd "$work" && "$build/nuv" --work data "$case_dir/program.nuv" >/dev/null 2>&1) || true
  if compgen -G "$work/data/*.csv" >/dev/null; then
    mkdir -p "$out/test_data_sets/$name" && cp "$work"/data/*.csv "$out/test_data_sets/$name/"
  fi
done
echo "reports: $(find "$out" -name '*.json' | wc -l) in $out"
