#!/usr/bin/env bash
# Builds the libraries the Windows build links statically (OpenSSL, libcurl,
# GoogleTest and GoogleMock) with MinGW-w64, from Debian's source packages,
# into a prefix under the user's cache. A later run reuses that prefix while
# the versions it was built from are still the ones Debian serves. Prints the
# prefix on the last line.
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

# shellcheck source=../deps/debian-sources.sh
. "$here/../deps/debian-sources.sh"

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
  curl_openssl_flavour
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
if ! fetch_sources openssl curl; then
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
