# shellcheck shell=bash
# Sourced by the archive checks: the COPYRIGHT.txt of an unpacked archive
# names each licence file the archive ships and no other, and is not the
# Debian package's text (whose program links to the system's libraries).
#
#   check_licences <unpacked folder>
check_licences() {
  local folder=$1 named shipped
  [ -f "$folder/COPYRIGHT.txt" ] || { echo "FAIL: no COPYRIGHT.txt" >&2; return 1; }
  if grep -q "links at run time" "$folder/COPYRIGHT.txt"; then
    echo "FAIL: COPYRIGHT.txt is the Debian package's text" >&2
    return 1
  fi
  named=$(grep -oE 'licenses/[A-Za-z0-9._-]+' "$folder/COPYRIGHT.txt" | sort -u)
  shipped=$(cd "$folder" && find licenses -type f | sort)
  if [ "$named" != "$shipped" ]; then
    diff -u <(echo "$named") <(echo "$shipped") >&2 || true
    echo "FAIL: COPYRIGHT.txt names other licence files than the archive holds" >&2
    return 1
  fi
}
