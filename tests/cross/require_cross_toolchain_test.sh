#!/usr/bin/env bash
# Configures the windows and the macos presets into a temporary folder on a
# machine that lacks their set-up (the cross compilers, then the libraries
# build-deps.sh makes) and checks that the configure stops on one line saying
# to run the set-up.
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

# Configures preset $1 with PATH=$2 and a cache folder of its own, so that
# the default prefix is an empty one; prints what the configure said.
configure_with_path() {
  local preset=$1 build
  build=$(mktemp -d "$work/build.XXXXXX")
  if (cd "$source" && timeout --kill-after=5 60 env PATH="$2" XDG_CACHE_HOME="$work/cache" \
    "$cmake" --preset "$preset" -B "$build" >"$build.log" 2>&1); then
    cat "$build.log"
    fail "the configure succeeded without the set-up"
  fi
  cat "$build.log"
}

# Expects the configure's output $1 to hold the line naming $2 and set-up $3.
expect_setup_line() {
  local wanted="   This build's cross tool chain is not set up ($2 not found): run ./setup.sh $3 first."
  grep -qxF -- "$wanted" <<<"$1" || { echo "$1"; fail "no line: $wanted"; }
}

# Stand-ins for tools that the check finds but never runs.
stand_in() {
  local tool
  for tool; do
    mkdir -p "$(dirname "$tool")"
    printf '#!/bin/sh\nexit 1\n' >"$tool"
    chmod +x "$tool"
  done
}

# The presets' build tool, no compiler of any kind.
mkdir "$work/bin"
ln -s "$(command -v ninja)" "$work/bin/ninja"
echo "== no MinGW-w64 compilers"
expect_setup_line "$(configure_with_path windows "$work/bin")" x86_64-w64-mingw32-gcc-posix --windows
echo "== no Zig compilers"
zig_bin=$work/cache/dazezar-uzazudovorod/macos/bin
expect_setup_line "$(configure_with_path macos-arm64 "$work/bin")" "$zig_bin/arm64-macos-clang" --macos

# Compilers there, the libraries not built.
stand_in "$work/bin/"{x86_64-w64-mingw32-gcc-posix,x86_64-w64-mingw32-g++-posix,x86_64-w64-mingw32-windres}
stand_in "$zig_bin/"{arm64-macos-clang,arm64-macos-clang++} "$work/bin/"{llvm-ar-14,llvm-lipo-14}
echo "== no Windows libraries"
expect_setup_line "$(configure_with_path windows "$work/bin")" \
  "$work/cache/dazezar-uzazudovorod/mingw-w64/build-deps.stamp" --windows
echo "== no macOS libraries"
expect_setup_line "$(configure_with_path macos-arm64 "$work/bin")" \
  "$work/cache/dazezar-uzazudovorod/macos/build-deps.stamp" --macos
echo "PASS"
