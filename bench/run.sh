#!/usr/bin/env bash
# Benchmarks the data path through the local proxy port of three clients, in one
# run and alternating: this program, the Go reference client (bench/refclient)
# and raw loopback TCP through a plain forwarder (bench/forwarder). All of them
# reach the same sink (bench/sink); the first two through the local stand-in
# service. Prints each round's figures and the medians' ratios.
#   bench/run.sh [ROUNDS] [MB per bulk transfer]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
mb=${2:-200}
# DZ_BENCH_BUILD names the build directory; DZ_BENCH_NO_BUILD=1 reuses it as is.
build=${DZ_BENCH_BUILD:-build/bench}
if [ -z "${DZ_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target dazezar-uzazudovorod bench_driver go_standin \
    go_refclient go_forwarder go_sink >/dev/null
fi
go=$build/tests/go
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 s for a match of $2 in file $1 and prints it.
wait_for() {
  for _ in $(seq 300); do
    grep -m1 -oE "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: timed out waiting for '$2' in $1" >&2
  return 1
}

"$go/sink" >"$work/sink.out" 2>&1 &
pids+=($!)
sink=$(wait_for "$work/sink.out" 'PORT [0-9]+' | cut -d' ' -f2)
"$go/standin" -target-android "127.0.0.1:$sink" >"$work/standin.out" 2>&1 &
pids+=($!)
service=$(wait_for "$work/standin.out" 'PORT [0-9]+' | cut -d' ' -f2)
base="http://127.0.0.1:$service/api/v1"

# Starts client $1; sets client_pid and client_port.
start_client() {
  local log="$work/$1.log"
  : >"$log"
  case $1 in
    program)
      "$build/src/dazezar-uzazudovorod" android -v --server-base "$base" --device bench \
        --apikey k --adbpath /nonexistent/adb 2>"$log" &
      client_pid=$!
      client_port=$(wait_for "$log" 'Starting proxy 127\.0\.0\.1:[0-9]+' | grep -oE '[0-9]+$')
      wait_for "$log" ':: Listening' >/dev/null ;;
    refclient)
      "$go/refclient" -server-base "$base" -device bench -apikey k >"$log" 2>&1 &
      client_pid=$!
      client_port=$(wait_for "$log" 'PORT [0-9]+' | cut -d' ' -f2) ;;
    raw)
      "$go/forwarder" -target "127.0.0.1:$sink" >"$log" 2>&1 &
      client_pid=$!
      client_port=$(wait_for "$log" 'PORT [0-9]+' | cut -d' ' -f2) ;;
  esac
}

# Ends the client by pid, waiting up to 10 s before SIGKILL. The two session
# clients take SIGINT (they delete their session); the forwarder has no handler
# and a background job of a script ignores SIGINT, so it gets SIGTERM.
stop_client() {
  local signal=INT
  [ "$1" = raw ] && signal=TERM
  kill -"$signal" "$client_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
}

for round in $(seq "$rounds"); do
  for client in program refclient raw; do
    start_client "$client"
    pids+=("$client_pid")
    figures=$("$build/bench/bench_driver" "$client_port" "$client_pid" "$mb")
    stop_client "$client"
    echo "round $round $client $figures" | tee -a "$work/results"
  done
done

python3 - "$work/results" <<'PY'
import json, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    _, _, client, figures = line.split(" ", 3)
    for k, v in json.loads(figures).items():
        if isinstance(v, bool):
            continue
        rows.setdefault(k, {}).setdefault(client, []).append(v)
print(f"{'figure':14} {'program':>10} {'refclient':>10} {'raw':>10} {'prog/ref':>9} {'prog/raw':>9}")
for k, by in rows.items():
    m = {c: statistics.median(v) for c, v in by.items()}
    ratio = lambda a, b: f"{m[a] / m[b]:.2f}" if m.get(b) else "-"
    print(f"{k:14} {m['program']:10} {m['refclient']:10} {m['raw']:10} "
          f"{ratio('program', 'refclient'):>9} {ratio('program', 'raw'):>9}")
PY
