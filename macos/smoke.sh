#!/usr/bin/env bash
# The first thing to run on a Mac: checks the unpacked macOS tarball where it
# matters, on the machine it was made for. The program's signature is valid
# (codesign --verify --strict); it starts on Apple silicon and under Rosetta
# (arch -x86_64), or natively on an Intel Mac; its help texts are the Linux
# build's, word for word; `iosrestore` without a backup changes nothing and
# says how to restart the daemon; and, given a macOS build folder, the test
# programs built there pass against the tarball's program.
#
# On the Linux machine that built the tarball, record the Linux build's help
# texts (test.sh does this into build/macos-arm64/linux-help):
#
#   macos/smoke.sh record build/release/src/dazezar-uzazudovorod build/macos-arm64/linux-help
#
# then copy the checkout (or this file alone), the tarball, that folder and,
# for the tests, the build folder to the Mac, and there:
#
#   macos/smoke.sh <unpacked tarball folder> <linux-help folder> [<build folder>]
#
# The build folder is the preset's for the Mac's kind (macos-arm64 on Apple
# silicon, macos-x86_64 on Intel). Ends with status 0 when every check passed.
set -uo pipefail

name=dazezar-uzazudovorod
# Each test program may take this long before it counts as hung.
readonly test_seconds=900

# The commands whose output is compared, one per line: a file name, then the
# program's arguments.
help_cases() {
  cat <<'CASES'
no-command
help --help
version --version
android-help android --help
ios-help ios --help
CASES
}

# Runs the program with the arguments of one case: output and status.
run_case() {
  local program=$1 folder=$2 file=$3
  shift 3
  local status=0
  "$program" "$@" >"$folder/$file.out" 2>&1 || status=$?
  echo "$status" >"$folder/$file.status"
}

if [ "${1:-}" = record ]; then
  [ $# -eq 3 ] || { echo "usage: $0 record <linux program> <folder>" >&2; exit 2; }
  program=$2 folder=$3
  mkdir -p "$folder"
  while read -r file args; do
    # shellcheck disable=SC2086 # the arguments are words
    run_case "$program" "$folder" "$file" $args
  done < <(help_cases)
  # The Linux build's own version line: the Mac's must name the same version.
  echo "recorded the help texts of $("$program" --version) in $folder"
  exit 0
fi

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <unpacked tarball folder> <linux-help folder> [<build folder>]" >&2
  echo "       $0 record <linux program> <folder>" >&2
  exit 2
fi
unpacked=$(cd "$1" && pwd)
recorded=$(cd "$2" && pwd)
build=
[ $# -eq 3 ] && build=$(cd "$3" && pwd)
program=$unpacked/$name
checkout=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
pass() { echo "ok    $*"; }
fail() {
  echo "FAIL  $*"
  failures=$((failures + 1))
}

echo "== signature"
if codesign --verify --strict --verbose=2 "$program" >"$work/codesign" 2>&1; then
  pass "codesign --verify --strict"
else
  cat "$work/codesign"
  fail "codesign --verify --strict"
fi

echo "== starts on this Mac"
expected_version=$(cat "$recorded/version.out")
machine=$(uname -m)
architectures=(x86_64)
[ "$machine" = arm64 ] && architectures=(arm64 x86_64)
for arch in "${architectures[@]}"; do
  if version=$(arch "-$arch" "$program" --version 2>&1) && [ "$version" = "$expected_version" ]; then
    pass "--version as $arch: $version"
  else
    fail "--version as $arch: '$version', expected '$expected_version'"
  fi
done

echo "== help texts as the Linux build's"
mkdir "$work/help"
while read -r file args; do
  # shellcheck disable=SC2086 # the arguments are words
  run_case "$program" "$work/help" "$file" $args
  if cmp -s "$recorded/$file.out" "$work/help/$file.out" &&
    cmp -s "$recorded/$file.status" "$work/help/$file.status"; then
    pass "$file"
  else
    diff -u "$recorded/$file.out" "$work/help/$file.out"
    echo "status $(cat "$work/help/$file.status"), Linux $(cat "$recorded/$file.status")"
    fail "$file differs from the Linux build's"
  fi
done < <(help_cases)

echo "== iosrestore without a backup"
if [ -e /var/run/usbmuxd.orig ]; then
  # A run is serving, or one left its backup: iosrestore would move it back.
  echo "skipped: /var/run/usbmuxd.orig exists"
else
  status=0
  "$program" iosrestore >"$work/restore" 2>&1 || status=$?
  if [ -S /var/run/usbmuxd ] && grep -q 'sudo launchctl load /Library/Apple/System/Library/LaunchDaemons/com.apple.usbmuxd.plist' "$work/restore"; then
    pass "iosrestore left the daemon's socket and printed the manual fix (status $status)"
  else
    cat "$work/restore"
    fail "iosrestore without a backup"
  fi
fi

if [ -n "$build" ]; then
  echo "== test programs of $build"
  found=0
  for tests in "$build"/tests/*_tests; do
    [ -x "$tests" ] || continue
    found=1
    # macOS has no timeout(1); perl's alarm ends a hung test program.
    if DZ_TEST_PROGRAM=$program DZ_TEST_SOURCE_DIR=$checkout DZ_TEST_GO_BIN_DIR=$build/tests/go \
      perl -e 'alarm shift; exec @ARGV or die "exec: $!\n"' "$test_seconds" "$tests" \
      >"$work/$(basename "$tests").log" 2>&1; then
      pass "$(basename "$tests"): $(grep -E '^\[  PASSED  \]' "$work/$(basename "$tests").log")"
    else
      grep -E '^\[  FAILED  \]|^\[==========\]' "$work/$(basename "$tests").log" || tail -n 20 "$work/$(basename "$tests").log"
      fail "$(basename "$tests")"
    fi
  done
  [ "$found" -eq 1 ] || fail "no test programs in $build/tests"
fi

if [ "$failures" -ne 0 ]; then
  echo "smoke: $failures check(s) failed"
  exit 1
fi
echo "smoke: all checks passed"
