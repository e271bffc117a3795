#!/usr/bin/env bash
# Sets up the machine, runs the fuzzers briefly, builds the program as a user
# would without the presets, builds the optimised and the sanitizer
# configurations and runs every test of both, then cross-builds the Windows
# program, checks its zip and runs its tests and the end-to-end tests against
# it under Wine, and cross-builds the macOS program for both architectures (the tests for
# arm64 only, to save time; a release builds them for both) and checks its
# tarball.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh --windows --macos --packages-only
jobs=$(nproc)

# The cross builds' libraries (OpenSSL, curl and more, for Windows and for
# both Mac architectures) take about half an hour to build the first time,
# much of it in configure scripts that use one core. Built at the lowest
# priority beside the Linux legs, they take what those leave idle; the Windows
# leg waits for them. Later runs find them built within seconds.
mkdir -p build
libraries_log=build/cross-libraries.log
setsid -w nice -n 19 bash -c 'windows/build-deps.sh && macos/build-deps.sh' >"$libraries_log" 2>&1 &
libraries_pid=$!
# setsid made the build a process group of its own: an early exit ends all of it.
trap '[ -n "$libraries_pid" ] && kill -TERM -- "-$libraries_pid" 2>/dev/null; true' EXIT

echo "== fuzz: SSH packets and key exchange, WebSocket reads, proxy, ADB and usbmux answers, URLs, options"
./fuzz/run.sh "${FUZZ_SECONDS:-60}"

echo "== plain: the program alone, as a user builds it: no presets, GCC, Release"
# Warnings are not errors here and no test tool is needed, so a compiler that
# warns where ours does not still builds the program.
plain=build/plain
rm -rf "$plain"
cmake -S . -B "$plain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build "$plain" -j "$jobs" --target dazezar-uzazudovorod
"$plain/src/dazezar-uzazudovorod" --version >/dev/null
rm -rf "$plain"

status=0
for preset in release asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" || status=1
done

echo "== windows and macos: the libraries built beside the legs above"
if ! wait "$libraries_pid"; then
  libraries_pid=
  tail -n 40 "$libraries_log"
  echo "test: building the cross builds' libraries failed; its output is in $libraries_log"
  exit 1
fi
libraries_pid=
cat "$libraries_log"

echo "== windows: configure, build and zip"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
tests/package/windows_zip_test.sh build/windows/dazezar-uzazudovorod-*-win64.zip . || status=1
echo "== windows: unit tests under Wine"
ctest --preset windows -j "$jobs" || status=1
echo "== windows: end-to-end tests against the Windows program (the release build's tests)"
ctest --preset windows-e2e -j "$jobs" || status=1

# Zig compiles slowly and each run starts from fresh build folders: ccache
# keeps the objects between runs, keyed on paths relative to this folder.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
echo "== macos: the x86_64 program"
cmake --preset macos-x86_64 >/dev/null
cmake --build --preset macos-x86_64 -j "$jobs" --target dazezar-uzazudovorod
echo "== macos: the arm64 program and its tests, and the universal program's tarball"
cmake --preset macos-arm64 >/dev/null
rm -f build/macos-arm64/dazezar-uzazudovorod-*.tar.gz
cmake --build --preset macos-arm64 -j "$jobs"
echo "== macos: the tarball as a Mac would meet it"
tests/package/macos_tarball_test.sh build/macos-arm64/dazezar-uzazudovorod-*-macos.tar.gz . || status=1
# What macos/smoke.sh compares the Mac's help texts with.
macos/smoke.sh record build/release/src/dazezar-uzazudovorod build/macos-arm64/linux-help >/dev/null
exit $status
