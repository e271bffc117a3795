#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# benchmarks need. Safe to run again; uses sudo when not root.
# With --windows it also installs the MinGW-w64 cross-compilers and Wine, and
# builds the Windows libraries once (windows/build-deps.sh); with --macos, LLVM's
# tools for Mach-O files and npm, which brings Zig, and builds Zig's macOS
# libraries once (macos/build-deps.sh). --packages-only installs the packages
# and leaves the libraries to a later run.
set -euo pipefail

windows=false
macos=false
libraries=true
for arg in "$@"; do
  case $arg in
    --windows) windows=true ;;
    --macos) macos=true ;;
    --packages-only) libraries=false ;;
    *) echo "usage: $0 [--windows] [--macos] [--packages-only]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev ca-certificates openssl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-14 libclang-rt-14-dev
  golang-go golang-golang-x-crypto-dev golang-github-gorilla-websocket-dev
  openssh-server openssh-client
  adb net-tools libimobiledevice-utils
  tinyproxy microsocks
  util-linux procps curl python3
  dpkg-dev file lintian man-db groff-base zsh
)
if $windows; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine64 zip
  )
fi
if $macos; then
  packages+=(llvm-14 ccache)
  # A machine may have npm from a Node.js of its own, which Debian's would clash with.
  command -v npm >/dev/null || packages+=(npm)
fi

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $windows && $libraries; then
  "$(dirname "$0")/windows/build-deps.sh"
fi
if $macos && $libraries; then
  "$(dirname "$0")/macos/build-deps.sh"
fi
