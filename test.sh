#!/usr/bin/env bash
# Sets up the machine, runs the fuzzers briefly, builds the optimised and the
# sanitizer configurations, and runs every test of both.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)

echo "== fuzz: SSH packets and key exchange, WebSocket reads, URLs, command-line options"
./fuzz/run.sh "${FUZZ_SECONDS:-60}"

status=0
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
