#!/usr/bin/env bash
# Installs what the build needs, builds the optimised configuration and shows
# the program's help text.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target dazezar-uzazudovorod
# The main help text goes to standard error with exit status 1.
./build/release/src/dazezar-uzazudovorod --help || true
