#!/usr/bin/env bash
# Builds and runs the packet-layer benchmark (32 KiB payloads per cipher and
# MAC), then OpenSSL's own figures for the same primitives at 16 KiB blocks,
# the ceiling that the packet layer can approach.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-build/release}

cmake --preset release >/dev/null
cmake --build "$build" -j2 --target ssh_crypto_bench
"$build/bench/ssh_crypto_bench" --benchmark_min_time=0.5

echo
echo "OpenSSL, same primitives (bytes per second at each block size):"
for alg in aes-128-gcm chacha20-poly1305 aes-128-ctr aes-256-ctr; do
  openssl speed -evp "$alg" -bytes 16384 -seconds 1 2>/dev/null | tail -n 1
done
for md in sha256 sha1; do
  openssl speed -evp "$md" -bytes 16384 -seconds 1 2>/dev/null | tail -n 1
done
