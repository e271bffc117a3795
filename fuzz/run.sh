#!/usr/bin/env bash
# Builds the fuzz preset's targets and runs each fuzzer for SECONDS, starting
# from the checked-in seeds. Exits non-zero when a fuzzer finds a crash.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=(ssh_packet_fuzzer ssh_kex_fuzzer websocket_read_fuzzer proxy_connect_answer_fuzzer
  socks5_answer_fuzzer adb_answer_fuzzer url_parse_fuzzer flag_parse_fuzzer)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  echo "fuzz: running $target for ${seconds}s"
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus; the seeds stay as they are.
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1 || {
    tail -n 60 "$work/$target.log"
    mkdir -p build/fuzz/crashes
    cp "$work/$target"-* build/fuzz/crashes/ 2>/dev/null || true
    echo "fuzz: $target failed; inputs kept in build/fuzz/crashes"
    exit 1
  }
  tail -n 1 "$work/$target.log"
done
