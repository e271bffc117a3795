#!/usr/bin/env bash
# Builds the fuzz preset's targets and runs each fuzzer for SECONDS, starting
# from the checked-in seeds. Exits non-zero when a fuzzer finds a crash.
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=(ssh_packet_fuzzer ssh_kex_fuzzer websocket_read_fuzzer proxy_connect_answer_fuzzer
  socks5_answer_fuzzer adb_answer_fuzzer usbmux_answer_fuzzer url_parse_fuzzer flag_parse_fuzzer)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs fuzzer $1; its lines go to $work/$1.out, its log to $work/$1.log.
run_one() {
  local target=$1
  echo "fuzz: running $target for ${seconds}s"
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus; the seeds stay as they are.
  if ! "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    mkdir -p build/fuzz/crashes
    cp "$work/$target"-* build/fuzz/crashes/ 2>/dev/null || true
    echo "fuzz: $target failed; inputs kept in build/fuzz/crashes"
    return 1
  fi
  tail -n 1 "$work/$target.log"
}

# A fuzzer uses one core: as many run at once as the machine has, each for
# its full time, and their lines are shown in order once all have ended.
parallel=$(nproc)
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$target" >"$work/$target.out" 2>&1 &
  running=$((running + 1))
done
wait || true
status=0
for target in "${targets[@]}"; do
  cat "$work/$target.out"
  grep -q "^fuzz: $target failed" "$work/$target.out" && status=1
done
exit $status
