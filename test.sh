#!/usr/bin/env bash
# Sets up the machine, builds the optimised and the sanitizer configurations,
# and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)
status=0
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
