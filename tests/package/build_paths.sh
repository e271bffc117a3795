# shellcheck shell=bash
# Sourced by the package and archive checks: fails when a program names a
# folder of the machine that built it.
#
#   no_build_paths <program> <source folder> [<build folder>]
#
# Besides the checkout, the build folder, the home and cache folders and
# /tmp/, any absolute path of a source or object file counts, except the
# system's headers (/usr/include, and MinGW-w64's beside them), which name no
# folder of this machine but the compiler's own.
no_build_paths() {
  local program=$1 strings_file
  shift
  strings_file=$(mktemp)
  strings -a "$program" >"$strings_file"
  local path named
  for path in "$@" "$HOME" "${XDG_CACHE_HOME:-$HOME/.cache}" /tmp/; do
    named=$(grep -F -- "$path" "$strings_file" || true)
    if [ -n "$named" ]; then
      rm -f "$strings_file"
      head -n 5 <<<"$named"
      echo "FAIL: $(basename "$program") names $path" >&2
      return 1
    fi
  done
  named=$(grep -oE '(^|[^A-Za-z0-9_.~-])/[A-Za-z0-9_.+~/-]+\.(c|cc|cpp|cxx|h|hpp|ipp|o|a)\b' \
    "$strings_file" | grep -vE '^.?/usr/(include|share/mingw-w64/include|[a-z0-9_-]+-w64-mingw32/include)/' || true)
  rm -f "$strings_file"
  if [ -n "$named" ]; then
    head -n 5 <<<"$named"
    echo "FAIL: $(basename "$program") names a file of the build by its absolute path" >&2
    return 1
  fi
}
