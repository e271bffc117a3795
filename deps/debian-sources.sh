# Fetches Debian's source packages for the cross builds' libraries; sourced by
# windows/build-deps.sh and macos/build-deps.sh. It also gives them what both
# need around that: a private temporary folder ($work, removed at exit), the
# log of the step under way ($log, shown when the script fails) and say().
#
# The sources come through a private copy of the machine's apt sources, turned
# into deb-src entries, with private lists and cache: the machine's own apt
# configuration and package lists are never changed.

work=$(mktemp -d)
readonly work
log=
cleanup() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -n "$log" ] && [ -f "$log" ]; then
    echo "build-deps: failed; the last lines of $(basename "$log"):" >&2
    tail -n 40 "$log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say() { echo "build-deps: $*" >&2; }

# Writes deb-src versions of the machine's Debian sources into $work/apt.
private_sources() {
  mkdir -p "$work/apt/sources.list.d"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$work/apt/sources.list.d/debian.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list"
  fi
  if [ ! -f "$work/apt/sources.list.d/debian.sources" ] && [ ! -s "$work/apt/sources.list" ]; then
    say "no Debian sources in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
    return 1
  fi
}

apt_opts=(
  -o "Dir::Etc::sourcelist=$work/apt/sources.list"
  -o "Dir::Etc::sourceparts=$work/apt/sources.list.d"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  # Downloads land in folders only we can enter; as root, apt would otherwise
  # warn that it cannot drop to its sandbox user there.
  -o "APT::Sandbox::User=root"
)

# Fetches into the current folder the newest source of package $1 that the
# archive still serves and prints its version. The newest listed version may
# be gone (a security update's sources replaced before the lists), so older
# ones are tried in turn.
fetch_source() {
  local pkg=$1 version
  for version in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" |
    awk -v pkg="$pkg" '/^Package: /{p=$2} /^Version: /{if (p == pkg) print $2}' | sort -Vru); do
    if apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$version" >>"$work/apt.log" 2>&1; then
      echo "$version"
      return 0
    fi
  done
  return 1
}

# Fetches the sources of the packages named as arguments into $work/src and
# sets <package>_version for each (zlib's in zlib_version).
fetch_sources() {
  local pkg version
  private_sources || return 1
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  apt-get "${apt_opts[@]}" -qq update >>"$work/apt.log" 2>&1 || return 1
  cd "$work/src"
  for pkg in "$@"; do
    version=$(fetch_source "$pkg") || return 1
    printf -v "${pkg}_version" '%s' "$version"
  done
}

# Unpacks source package $1 at version $2 (fetched into $work/src) into $3,
# Debian's patches applied.
unpack() {
  dpkg-source -x "$work/src/${1}_${2#*:}.dsc" "$3"
}

# Takes back Debian's GnuTLS and NSS flavours of curl, in the source unpacked
# in the current folder: they are applied last and rename the library.
curl_openssl_flavour() {
  local patch
  for patch in 99_nss.patch 90_gnutls.patch; do
    if grep -qx "$patch" .pc/applied-patches 2>/dev/null; then
      patch -R -p1 -s <"debian/patches/$patch"
    fi
  done
  if [ ! -x configure ]; then
    echo "curl's source has no configure script" >&2
    return 1
  fi
}
