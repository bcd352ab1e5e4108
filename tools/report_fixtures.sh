#!/usr/bin/env bash
# Writes the JSON report of every program in examples/ and of every end-to-end
# test (the tests built on tests/support/program_fixture.h) into OUT_DIR, so
# that a change meant to keep behaviour can be checked by comparing two runs:
#   tools/report_fixtures.sh build /tmp/before   (on the base commit)
#   tools/report_fixtures.sh build /tmp/after    (on the change)
#   diff -r /tmp/before /tmp/after
set -euo pipefail
build=${1:?usage: report_fixtures.sh BUILD_DIR OUT_DIR}
out=${2:?usage: report_fixtures.sh BUILD_DIR OUT_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
mkdir -p "$out/examples" "$out/tests"
out=$(cd "$out" && pwd)

# The programs write their output data sets into WORK: give them a copy of
# the example data, so that the repository stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in "$root"/examples/*.nuv; do
  name=$(basename "$program" .nuv)
  rm -rf "$work/data" && cp -r "$root/examples/data" "$work/data"
  # nuv's exit code tells how the steps ended; a report is written either way.
  (cd "$work" && "$build/nuv" --work data --json "$out/examples/$name.json" "$program" \
      >"$out/examples/$name.listing" 2>"$out/examples/$name.log") || true
done

for test_exe in "$build"/test_*; do
  [ -x "$test_exe" ] || continue
  KESTREL_REPORT_DIR="$out/tests" OPENBLAS_NUM_THREADS=1 "$test_exe" --gtest_brief=1 >/dev/null 2>&1 || {
    echo "report_fixtures: $(basename "$test_exe") failed" >&2
    exit 1
  }
done
echo "reports: $(find "$out" -name '*.json' | wc -l) in $out"
