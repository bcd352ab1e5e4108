#!/usr/bin/env bash
# Runs the same programs through two builds of nuv and compares every file
# they write: listing, log, JSON and HTML reports and every data set left in
# WORK. A change meant to keep behaviour (a move of code, one record where
# there were copies) must leave all of them byte-identical.
#   tools/fit_compare/compare_builds.sh BUILD_BEFORE BUILD_AFTER OUT_DIR
# The programs: examples/, the differential programs, the report fixtures
# and this folder's programs (likelihood and least-squares fits with BY
# groups, CLASS, missing values, several MODEL statements, TEST/RESTRICT,
# OUTEST COVOUT, OUTPUT with many columns, both OPTIMIZER= paths), whose
# WORK library is every data set of the three folders above.
set -euo pipefail
before=$(cd "${1:?usage: compare_builds.sh BUILD_BEFORE BUILD_AFTER OUT_DIR}" && pwd)
after=$(cd "${2:?usage}" && pwd)
out=${3:?usage}
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out" && mkdir -p "$out" && out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/all_data"
cp -f "$root"/examples/data/*.csv "$root"/tests/tools/differential/programs/data/*.csv \
   "$root"/tests/tools/report_fixtures/data/*.csv "$work/all_data/" 2>/dev/null || true

run_set() {  # BUILD SIDE DIR DATA LABEL
  local nuv=$1/nuv side=$2 dir=$3 data=$4 label=$5 program name dest
  for program in "$dir"/*.nuv; do
    name=$(basename "$program" .nuv)
    dest="$out/$side/$label/$name"
    mkdir -p "$dest"
    rm -rf "$work/data" "$work/out" && cp -r "$data" "$work/data" && mkdir "$work/out"
    (cd "$work" && "$nuv" --work data --lib out="$work/out" --json "$dest/report.json" \
        --html "$dest/report.html" "$program" >"$dest/listing" 2>"$dest/log") || echo "rc=$?" >"$dest/rc"
    cp "$work"/data/*.csv "$dest/" 2>/dev/null || true
    cp "$work"/out/* "$dest/" 2>/dev/null || true
  done
}
for side in before after; do
  build=$before
  [ "$side" = after ] && build=$after
  run_set "$build" $side "$root/examples" "$root/examples/data" examples
  run_set "$build" $side "$root/tests/tools/differential/programs" \
      "$root/tests/tools/differential/programs/data" differential
  run_set "$build" $side "$root/tests/tools/report_fixtures" "$root/tests/tools/report_fixtures/data" fixtures
  run_set "$build" $side "$root/tools/fit_compare/programs" "$work/all_data" fits
done
# The run's own timing (the "Seconds" row of an optimisation summary) is the
# one figure that differs between two runs of the same build.
find "$out" -type f \( -name listing -o -name report.json -o -name report.html \) -exec sed -i -E \
    -e 's/^(Seconds +)[0-9.e+-]+/\1(time)/' -e 's/(\["Seconds",")[^"]*"/\1(time)"/g' \
    -e 's|(<td>Seconds</td><td>)[^<]*<|\1(time)<|g' {} +
# The threaded-levels fixture's log places a worker thread's warning among
# the BY-group lines as the threads happen to run: two runs of one build
# differ there. Its listing and data sets are compared; its log and reports
# are not.
rm -f "$out"/*/fixtures/threaded_messages/{log,report.json,report.html}
files=$(cd "$out/before" && find . -type f | wc -l)
if diff -r "$out/before" "$out/after" >"$out/differences"; then
  echo "compare_builds: $files files byte-identical"
else
  echo "compare_builds: differences (of $files files) in $out/differences" >&2
  grep -v '^[<>] {' "$out/differences" | cut -c1-200 | head -n 40 >&2
  exit 1
fi
