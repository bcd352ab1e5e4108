#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
set -euo pipefail
# ninja-build and lld make the build faster; the build works without them.
packages=(cmake make ninja-build lld g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libopenblas-dev liblapack-dev libboost-math-dev python3 clang-format
          chromium  # the HTML report's browser test (tests/browser)
          clang libclang-rt-dev  # the fuzz targets (fuzz/), run by `make test`
          coinor-libipopt-dev  # the engine of the optimisation-engine bridge (host/extensions/nuvnlobr)
          libnlopt-dev)  # its engine for problems with bounds alone (nlopt_engine.h)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
