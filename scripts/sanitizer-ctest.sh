#!/usr/bin/env bash
# Runs the sanitizer build's tests (ctest, in the current directory, with
# the arguments given). LeakSanitizer's leak check stops the process's
# threads with a tracer thread, which crashes now and then ("Tracer caught
# signal 11", about 1 run in 1,000) while reading a thread's TLS: the test
# then fails though nothing leaked. A failed test whose output shows that
# crash is run once more with LSAN_OPTIONS=use_tls=0 (the tracer does not
# read TLS; a leak is still found, only pointers held in TLS alone are not
# counted as roots). Any other failure, or a second failure, fails the run.
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --output-on-failure --output-log "$log" "$@" && exit 0
failed_list=Testing/Temporary/LastTestsFailed.log
[ -f "$failed_list" ] || exit 1
status=0
while IFS=: read -r _ name; do
  # The failed test's output follows its result line ("3/120 Test  #3: NAME
  # ...***Failed") up to the next result line.
  output=$(awk -v name="$name" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { inside = ($4 == name) }
    inside' "$log")
  if grep -q "Tracer caught signal" <<<"$output"; then
    echo "sanitizer-ctest: $name failed by LeakSanitizer's tracer crash; run again with use_tls=0"
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}use_tls=0" \
      ctest --output-on-failure -R "^${name}\$" || status=1
  else
    status=1
  fi
done <"$failed_list"
exit $status
