#!/usr/bin/env bash
# Configures the windows preset into a temporary folder on a machine that lacks
# its set-up (the MinGW-w64 compilers, then the libraries build-deps.sh makes)
# and checks that the configure stops on one line saying to run the set-up.
# Usage: require_cross_toolchain_test.sh <cmake> <source folder>
set -euo pipefail

cmake=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Configures the preset with PATH=$1 and a cache folder of its own, so that
# the default prefix is an empty one; prints what the configure said.
configure_with_path() {
  local build
  build=$(mktemp -d "$work/build.XXXXXX")
  if (cd "$source" && timeout --kill-after=5 60 env PATH="$1" XDG_CACHE_HOME="$work/cache" \
    "$cmake" --preset windows -B "$build" >"$build.log" 2>&1); then
    cat "$build.log"
    fail "the configure succeeded without the set-up"
  fi
  cat "$build.log"
}

# Expects the configure's output $1 to hold the line naming $2 and the set-up.
expect_setup_line() {
  local wanted="   This build's cross tool chain is not set up ($2 not found): run ./setup.sh --windows first."
  grep -qxF -- "$wanted" <<<"$1" || { echo "$1"; fail "no line: $wanted"; }
}

# The preset's build tool, no compiler of any kind.
mkdir "$work/bin"
ln -s "$(command -v ninja)" "$work/bin/ninja"
echo "== no MinGW-w64 compilers"
expect_setup_line "$(configure_with_path "$work/bin")" x86_64-w64-mingw32-gcc-posix

# Compilers there (stand-ins the check never runs), the libraries not built.
for compiler in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres; do
  printf '#!/bin/sh\nexit 1\n' >"$work/bin/$compiler"
  chmod +x "$work/bin/$compiler"
done
echo "== no Windows libraries"
expect_setup_line "$(configure_with_path "$work/bin")" \
  "$work/cache/dazezar-uzazudovorod/mingw-w64/build-deps.stamp"
echo "PASS"
