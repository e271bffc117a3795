#!/usr/bin/env bash
# Checks the Windows zip as a user meets it: it holds exactly the program, the
# README, the copyright text and the licences that text names, MinGW-w64's
# thread library's among them; and the program names no folder of the
# machine that built it.
# Usage: windows_zip_test.sh <zip> <source folder>
set -euo pipefail

zip=$(realpath "$1")
source=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
name=dazezar-uzazudovorod
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=build_paths.sh
. "$here/build_paths.sh"
# shellcheck source=licences.sh
. "$here/licences.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

top=$(basename "$zip" .zip)
echo "== contents of $(basename "$zip")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
(cd "$work/unpacked" && find . -mindepth 1 -not -type d | sort) >"$work/contents"
cat >"$work/expected" <<LIST
./$top/COPYRIGHT.txt
./$top/README.md
./$top/$name.exe
./$top/licenses/MinGW-w64-copyright.txt
./$top/licenses/OpenSSL-LICENSE.txt
./$top/licenses/curl-COPYING.txt
./$top/licenses/zlib-copyright.txt
LIST
diff -u "$work/expected" "$work/contents" || fail "the zip holds other files"

echo "== copyright and licences"
check_licences "$work/unpacked/$top" || fail "the copyright text and the licences disagree"
grep -q "winpthreads" "$work/unpacked/$top/licenses/MinGW-w64-copyright.txt" ||
  fail "no licence of MinGW-w64's thread library"
program=$work/unpacked/$top/$name.exe
# The libraries the copyright text names are the ones in the program: their
# source file names (OpenSSL, winpthreads) and texts (curl, zlib).
strings -a "$program" >"$work/strings"
for held in ssl/ssl_lib.c "in this libcurl" " inflate 1." winpthreads/src/; do
  grep -qF -- "$held" "$work/strings" || fail "the program holds no '$held'"
done

echo "== no folder of the build machine"
no_build_paths "$program" "$source" || fail "a folder of the build machine in the program"
echo "PASS"
