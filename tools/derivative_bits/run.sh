#!/usr/bin/env bash
# Builds the derivative-bits listing against one build's module library and
# writes it to OUT_FILE, so that a change meant to keep every bit of the
# derivative passes can be checked by comparing two listings:
#   tools/derivative_bits/run.sh BASE_BUILD /tmp/before.txt   (base commit's build)
#   tools/derivative_bits/run.sh build /tmp/after.txt         (the change's build)
#   cmp /tmp/before.txt /tmp/after.txt
# The listing's own code comes from this tree; the passes from BUILD.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR OUT_FILE}
out=${2:?usage: run.sh BUILD_DIR OUT_FILE}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd)
exe=$(mktemp)
trap 'rm -f "$exe"' EXIT
"${CXX:-c++}" -std=c++20 -O2 -I"$root" -I"$build/generated" -I"$root/tests/variance" \
  "$root/tools/derivative_bits/derivative_bits.cpp" "$build/libkestrel_module.a" \
  -lopenblas -lpthread -ldl -o "$exe"
"$exe" >"$out"
echo "derivative bits: $(grep -c '^[a-z]' "$out") passes, $(wc -c <"$out") bytes in $out"
