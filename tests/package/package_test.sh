#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user would
# meet it: lintian accepts it, it holds exactly the installed files, the
# unpacked program runs and names no folder of the build machine, the manual
# page renders cleanly and the shell completion offers the commands and
# options.
# Usage: package_test.sh <build folder> <source folder>
set -euo pipefail

build=$(realpath "$1")
source=$(realpath "$2")
name=dazezar-uzazudovorod
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

here=$(dirname "$(realpath "$0")")
# shellcheck source=build_paths.sh
. "$here/build_paths.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command with a time limit, so that nothing here can hang the suite.
bounded() { timeout --kill-after=10 300 "$@"; }

echo "== build the package"
bounded cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb")"

echo "== lintian"
# --allow-root: CI runs as root, which lintian otherwise warns about.
if ! bounded lintian --allow-root --fail-on error,warning --display-level '>=info' "$deb" \
  >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian reports errors or warnings"
fi
cat "$work/lintian.log"

echo "== control fields"
field() { dpkg-deb --field "$deb" "$1"; }
help_version=$("$build/src/$name" --version)
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$name $(field Version)" = "$help_version" ] ||
  fail "package version $(field Version), program says '$help_version'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Recommends)" = adb ] || fail "Recommends: $(field Recommends)"
[ "$(field Suggests)" = libimobiledevice-utils ] || fail "Suggests: $(field Suggests)"
# Computed from the shared libraries the program links to.
for lib in libc6 libssl3 libcurl4; do
  field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done
changelog_version=$(head -1 "$source/packaging/changelog" | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$(field Version)" ] ||
  fail "packaging/changelog starts with $changelog_version, the package is $(field Version)"

echo "== contents"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort >"$work/files"
sort >"$work/expected" <<EOF
./usr/bin/$name
./usr/lib/systemd/system/$name@.service
./usr/share/bash-completion/completions/$name
./usr/share/doc/$name/README.md
./usr/share/doc/$name/changelog.gz
./usr/share/doc/$name/copyright
./usr/share/man/man1/$name.1.gz
./usr/share/zsh/vendor-completions/_$name
EOF
diff -u "$work/expected" "$work/files" || fail "the package holds other files than the installed ones"

echo "== the unpacked program"
root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/$name
[ "$("$program" --version)" = "$help_version" ] || fail "--version of the unpacked program"
status=0
"$program" >"$work/help.out" 2>"$work/help.err" || status=$?
[ $status -eq 1 ] || fail "no command: status $status, expected 1"
cat "$work/help.err"
grep -q "^Usage: $name \[command\]" "$work/help.err" || fail "main help text"
status=0
"$program" android --help >"$work/android_help" 2>&1 || status=$?
[ $status -eq 1 ] || fail "android --help: status $status, expected 1"
# Every option of the help text, without the leading spaces and hyphens.
options=$(sed -n 's/^  \(-\{1,2\}[a-z]*\).*/\1/p' "$work/android_help")
[ -n "$options" ] || fail "no options found in the help text of android"

echo "== no folder of the build machine"
no_build_paths "$program" "$source" "$build" || fail "a folder of the build machine in the program"

echo "== manual page"
page=$root/usr/share/man/man1/$name.1.gz
MANWIDTH=80 bounded man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man reports warnings"; }
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES \
  EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$work/man.txt" || fail "the manual page lacks the section $section"
done
for option in $options; do
  grep -q -- "^ *$option\b" "$work/man.txt" || fail "the manual page does not describe $option"
done

echo "== bash completion"
completion=$root/usr/share/bash-completion/completions/$name
# Prints what the completion offers for the words given, the last being the
# word under the cursor.
complete_words() {
  bash --norc -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _dazezar_uzazudovorod
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
bash --norc -c "source '$completion' && complete -p $name" | grep -q -- "-F _dazezar_uzazudovorod $name$" ||
  fail "sourcing the completion registers no completion for $name"
offered=$(complete_words "$name" "")
for word in android ios iosrestore --version; do
  grep -qx -- "$word" <<<"$offered" || fail "completion offers no '$word' as command: $offered"
done
[ "$(complete_words "$name" io)" = "$(printf 'ios\niosrestore')" ] || fail "completion of 'io'"
for command in android ios; do
  offered=$(complete_words "$name" "$command" -)
  for option in $options; do
    grep -qx -- "$option" <<<"$offered" || fail "completion offers no $option after $command"
  done
done
# The options for scripts, which the help text leaves out; --port is android's own.
for option in --ready-file --json --ready-timeout; do
  grep -qx -- "$option" <<<"$(complete_words "$name" ios -)" || fail "completion offers no $option"
done
grep -qx -- --port <<<"$(complete_words "$name" android -)" || fail "completion offers no --port"
grep -qx -- --port <<<"$(complete_words "$name" ios -)" && fail "completion offers --port after ios"
[ "$(complete_words "$name" android --dev)" = "$(printf -- '--device\n--devicename')" ] ||
  fail "completion of '--dev' after android"
[ -z "$(complete_words "$name" android --apikey "")" ] || fail "completion offers words as a key value"
[ -z "$(complete_words "$name" iosrestore -)" ] || fail "completion offers options after iosrestore"

echo "== zsh completion"
zsh_offers() {
  timeout --kill-after=5 30 zsh -f "$here/zsh_offers.zsh" "$root/usr/share/zsh/vendor-completions" "$@" \
    >/dev/null || fail "zsh does not offer '$2' for '$1'"
}
zsh_offers "$name " iosrestore
zsh_offers "$name android --dev" --device
zsh_offers "$name ios --api" --apikey
zsh_offers "$name android --po" --port

echo "PASS"
