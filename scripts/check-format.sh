#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is laid out as
# .clang-format says. Prints the files that are not and exits 1 when there is
# any; `scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\n' "${sources[@]}" | xargs -n 50 clang-format -i --style=file
  exit 0
fi
# clang-format names each file it would change in its warnings ("FILE:LINE:COL:
# error: code should be clang-formatted"); one process takes many files.
mapfile -t unformatted < <(printf '%s\n' "${sources[@]}" |
  xargs -n 50 clang-format --style=file --dry-run --Werror 2>&1 >/dev/null |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  echo "check-format: ${#unformatted[@]} of ${#sources[@]} files differ from .clang-format (scripts/check-format.sh --fix)"
  exit 1
fi
echo "check-format: all ${#sources[@]} files follow .clang-format"
