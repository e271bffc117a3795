#!/usr/bin/env bash
# Checks the macOS tarball as a Mac would meet it, without a Mac: it holds
# exactly the program and its documents, and its copyright text names the
# licences it ships; the program is universal, runs on
# macOS 11.7 and later, needs no library beyond the system's and carries the
# valid signature that Apple silicon needs; OpenSSL's and libcurl's built-in
# folders are the Mac's own (the program would look there for its
# certificates, configuration and modules); curl's select waits on any
# descriptor the program may open; and nothing in it names a folder of the
# machine that built it.
# Usage: macos_tarball_test.sh <tarball> <source folder>
set -euo pipefail

tarball=$(realpath "$1")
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

top=$(basename "$tarball" .tar.gz)
echo "== contents of $(basename "$tarball")"
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$tarball"
(cd "$work/unpacked" && find . -mindepth 1 -not -type d | sort) >"$work/contents"
cat >"$work/expected" <<LIST
./$top/COPYRIGHT.txt
./$top/README.md
./$top/completion/_$name
./$top/completion/$name.bash
./$top/$name
./$top/$name.1
./$top/licenses/OpenSSL-LICENSE.txt
./$top/licenses/curl-COPYING.txt
./$top/licenses/zlib-LICENSE.txt
LIST
diff -u "$work/expected" "$work/contents" || fail "the tarball holds other files"
program=$work/unpacked/$top/$name
[ -x "$program" ] || fail "the program is not executable"

echo "== copyright and licences"
check_licences "$work/unpacked/$top" || fail "the copyright text and the licences disagree"
grep -q "LLVM's C++ library" "$work/unpacked/$top/COPYRIGHT.txt" || fail "COPYRIGHT.txt does not name LLVM's C++ library"

echo "== architectures, oldest macOS, libraries, signatures"
"$here/macho_check.py" "$program" | tee "$work/macho"
# Apple silicon runs only signed code; Intel Macs run unsigned code too.
expected=(
  'arm64 minos=11\.7 dylibs=/usr/lib/libSystem\.B\.dylib signature=ok'
  'x86_64 minos=11\.7 dylibs=/usr/lib/libSystem\.B\.dylib signature=(ok|missing)'
)
[ "$(wc -l <"$work/macho")" -eq ${#expected[@]} ] || fail "not exactly arm64 and x86_64"
for line in "${expected[@]}"; do
  grep -qxE -- "$line" "$work/macho" || fail "no line like: $line"
done

echo "== curl's select waits on any descriptor below the open-file limit"
# Darwin's plain select refuses descriptors of 1024 and above; the program
# raises its limit to 10240.
imports=$(llvm-nm-14 -u -j --arch=all "$program")
grep -qx '_select\$DARWIN_EXTSN' <<<"$imports" || fail "the program does not use Darwin's unlimited select"
! grep -qx '_select' <<<"$imports" || fail "the program uses the select that stops at 1024 descriptors"

echo "== no folder of the build machine"
strings -a "$program" >"$work/strings"
for built_in in 'OPENSSLDIR: "/etc/ssl"' 'ENGINESDIR: "/etc/ssl/engines-3"' \
  'MODULESDIR: "/etc/ssl/ossl-modules"' /etc/ssl/cert.pem; do
  grep -qF -- "$built_in" "$work/strings" || fail "no $built_in in the program"
done
# /usr/local: OpenSSL's own default.
no_build_paths "$program" "$source" /usr/local || fail "a folder of the build machine in the program"
echo "PASS"
