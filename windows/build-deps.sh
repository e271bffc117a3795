#!/usr/bin/env bash
# Builds the libraries the Windows build links statically (OpenSSL, libcurl,
# GoogleTest and GoogleMock) with MinGW-w64, from Debian's source packages,
# into a prefix under the user's cache. A later run reuses that prefix while
# the versions it was built from are still the ones Debian serves. Prints the
# prefix on the last line.
#
# Debian's sources are fetched through a private copy of the machine's apt
# sources, turned into deb-src entries, with private lists and cache: the
# machine's own apt configuration and package lists are never changed.
set -euo pipefail

# Bump when the build steps below change, so that old prefixes are rebuilt.
readonly recipe=2
readonly triplet=x86_64-w64-mingw32
# The -posix compilers: std::thread and friends need winpthreads, which the
# unsuffixed (win32 threads) compilers lack.
readonly cc=$triplet-gcc-posix
readonly jobs=2

here=$(cd "$(dirname "$0")" && pwd)
readonly here
readonly prefix="${XDG_CACHE_HOME:-$HOME/.cache}/dazezar-uzazudovorod/mingw-w64"
readonly stamp=$prefix/build-deps.stamp
readonly googletest_src=/usr/src/googletest

work=$(mktemp -d)
readonly work
# The log of the step under way; shown when the script fails.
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

# Fetches OpenSSL's and curl's sources into $work/src and sets their versions.
fetch_sources() {
  private_sources || return 1
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  apt-get "${apt_opts[@]}" -qq update >>"$work/apt.log" 2>&1 || return 1
  cd "$work/src"
  openssl_version=$(fetch_source openssl) || return 1
  curl_version=$(fetch_source curl) || return 1
}

# Unpacks source package $1 at version $2 (fetched into $work/src) into $3,
# Debian's patches applied.
unpack() {
  dpkg-source -x "$work/src/${1}_${2#*:}.dsc" "$3"
}

readonly openssl_windows_home="C:/Program Files/dazezar-uzazudovorod/openssl"
readonly openssl_windows_dirs=(
  "OPENSSLDIR=$openssl_windows_home/ssl"
  "ENGINESDIR=$openssl_windows_home/engines-3"
  "MODULESDIR=$openssl_windows_home/ossl-modules"
)

build_openssl() {
  unpack openssl "$openssl_version" "$work/openssl"
  cd "$work/openssl"
  # The library's built-in folders (its config file, engines and providers)
  # are compiled in. Left to Configure they would be this machine's prefix,
  # which Windows resolves against the current drive, where any user may
  # create it; so they name folders under Program Files on C:, which only an
  # administrator can create, and no config file is read unasked.
  CC=gcc-posix ./Configure mingw64 no-shared no-tests no-autoload-config \
    --prefix="$prefix" --libdir=lib --cross-compile-prefix="$triplet-"
  make -j"$jobs" build_libs "${openssl_windows_dirs[@]}"
  make install_dev "${openssl_windows_dirs[@]}"
  install -D -m 644 LICENSE.txt "$prefix/share/licenses/openssl/LICENSE.txt"
}

build_curl() {
  unpack curl "$curl_version" "$work/curl"
  cd "$work/curl"
  # Debian applies its GnuTLS and NSS flavours last; they rename the library.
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
  # Static libcrypto needs the Windows libraries in LIBS, or configure does not
  # detect OpenSSL. PKG_CONFIG_LIBDIR keeps the host's .pc files out of sight.
  ./configure --host="$triplet" --prefix="$prefix" \
    --disable-shared --enable-static --disable-dependency-tracking \
    --with-openssl="$prefix" --with-zlib \
    --without-ca-bundle --without-ca-path --disable-manual \
    --disable-openssl-auto-load-config \
    --disable-ldap --disable-ldaps --without-librtmp \
    --without-libssh2 --without-libssh --without-wolfssh \
    --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3 \
    --without-libidn2 --without-winidn --without-libpsl --without-libgsasl \
    --without-brotli --without-zstd --without-hyper \
    CC="$cc" PKG_CONFIG=pkg-config PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
    LIBS="-lcrypt32 -lws2_32 -lgdi32 -lbcrypt"
  # Only the library: the command-line tool is not needed.
  make -C lib -j"$jobs"
  make -C lib install
  make -C include install
  install -m 644 libcurl.pc "$prefix/lib/pkgconfig/libcurl.pc"
  install -D -m 644 COPYING "$prefix/share/licenses/curl/COPYING"
}

build_googletest() {
  cmake -S "$googletest_src" -B "$work/googletest" \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DDZ_MINGW_DEPS="$prefix" -DDZ_MINGW_DEPS_BUILDING=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  cmake --build "$work/googletest" -j "$jobs"
  cmake --install "$work/googletest"
}

# Runs build step $1 with its output in a log, and reports its time.
step() {
  local name=$1 start=$SECONDS
  say "building $name"
  log=$work/$name.log
  "build_$name" >"$log" 2>&1
  log=
  say "built $name in $((SECONDS - start)) s"
}

if ! googletest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null) ||
  [ ! -f "$googletest_src/CMakeLists.txt" ]; then
  say "GoogleTest's sources are missing: run setup.sh --windows"
  exit 1
fi

say "looking up Debian's OpenSSL and curl sources"
if ! fetch_sources; then
  if [ -f "$stamp" ]; then
    say "cannot reach Debian's sources; reusing the libraries built before"
    echo "$prefix"
    exit 0
  fi
  log=$work/apt.log
  say "cannot fetch Debian's OpenSSL and curl sources"
  exit 1
fi

versions="recipe $recipe
openssl $openssl_version
curl $curl_version
googletest $googletest_version"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; then
  say "reusing the libraries built before: $(echo "$versions" | paste -sd ' ')"
  echo "$prefix"
  exit 0
fi

say "building $(echo "$versions" | paste -sd ' ')"
# A prefix without the stamp is incomplete: whatever is there goes.
rm -rf "$prefix"
mkdir -p "$prefix"
step openssl
step curl
step googletest
echo "$versions" >"$stamp"
echo "$prefix"
