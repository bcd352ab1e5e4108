#!/usr/bin/env bash
# Writes the JSON report of every program in examples/ and of every
# end-to-end test (the tests built on tests/support/program_fixture.h) into
# one directory, so that two builds can be compared byte for byte:
#   scripts/write-reports.sh before build && (change, rebuild) &&
#   scripts/write-reports.sh after build && diff -r before after
# The library directories of the tests carry the process id; it is replaced
# by "PID" so that the reports of two runs compare equal.
set -u
out=${1:?usage: write-reports.sh OUTDIR [BUILD]}
build=${2:-build}
rm -rf "$out"
mkdir -p "$out/examples" "$out/tests"
out=$(cd "$out" && pwd)
status=0
# The programs write their data sets into a copy of examples/data, so that the
# tree stays clean.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in examples/*.nuv; do
  name=$(basename "$program" .nuv)
  rm -rf "$work/data" && cp -r examples/data "$work/data"
  "./$build/nuv" --work "$work/data" --json "$out/examples/$name.json" "$program" >"$out/examples/$name.lst" 2>"$out/examples/$name.log"
  echo "exit $?" >>"$out/examples/$name.log"
done
for test in "$build"/test_*; do
  [ -x "$test" ] && [ -f "$test" ] || continue
  NUV_REPORT_DIR="$out/tests" "$test" --gtest_brief=1 >/dev/null 2>&1 || { echo "failed: $test"; status=1; }
done
sed -i -E -e 's/(nuv_[A-Za-z0-9_]+_)[0-9]+/\1PID/g' -e "s#$work#WORK#g" "$out"/tests/*.json "$out"/examples/* 2>/dev/null
echo "$(ls "$out/examples"/*.json | wc -l) example reports, $(ls "$out/tests" | wc -l) test reports in $out"
exit $status
