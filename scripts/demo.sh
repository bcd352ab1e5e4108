#!/usr/bin/env bash
# Runs the quick-start program end to end. nuv's exit code says how the
# steps ended (0 all clean, 1 warnings, 2 errors in a step); the demo fails
# only when nuv itself could not run the program (3) or crashed.
set -u
build=${1:-build}
"./$build/nuv" --work examples/data --json "$build/quickstart.json" examples/quickstart.nuv
rc=$?
echo "nuv finished with exit code $rc; the JSON report is $build/quickstart.json"
if [ "$rc" -ge 3 ]; then
  exit "$rc"
fi
exit 0
