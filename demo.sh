#!/usr/bin/env bash
# A local demo of the program: installs and builds everything, starts a
# stand-in of the remote service with a simulated Android device behind it,
# runs `android` against it, and shows the device in `adb devices` and a shell
# command answered through the tunnel. Everything it starts is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target dazezar-uzazudovorod go_standin go_fakeadbd

bin=build/release/src/dazezar-uzazudovorod
go=build/release/tests/go
work=$(mktemp -d)
pids=()
adb_was_running=false
netstat -an 2>/dev/null | grep -q '127.0.0.1:5037 .*LISTEN' && adb_was_running=true

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${serial:-}" ] && adb disconnect "$serial" >/dev/null 2>&1 || true
  $adb_was_running || adb kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 s for a line matching $2 in file $1 and prints the match.
wait_for() {
  for _ in $(seq 300); do
    if grep -m1 -oE "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo: timed out waiting for '$2' in $1" >&2
  return 1
}

echo "== starting a simulated Android device and the stand-in service"
"$go/fakeadbd" -listen 127.0.0.1:0 >"$work/device.out" 2>"$work/device.err" &
pids+=($!)
device_port=$(wait_for "$work/device.out" 'PORT [0-9]+' | cut -d' ' -f2)
"$go/standin" -target-android "127.0.0.1:$device_port" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
service_port=$(wait_for "$work/service.out" 'PORT [0-9]+' | cut -d' ' -f2)

echo "== dazezar-uzazudovorod android (log lines follow)"
# Created here so that tail finds it even before the program has started.
: >"$work/bridge.log"
"$bin" android --server-base "http://127.0.0.1:$service_port/api/v1" \
  --device demo-device --apikey demo-key --adbpath "$(command -v adb)" \
  --ready-file "$work/ready" --ready-timeout 60s 2>"$work/bridge.log" &
bridge=$!
pids+=($bridge)
tail -f "$work/bridge.log" &
pids+=($!)
# The ready file appears, holding the serial, once adb can use the device.
for _ in $(seq 600); do
  [ -s "$work/ready" ] && break
  kill -0 "$bridge" 2>/dev/null || { echo "demo: the program ended before the device was ready" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/ready" ] || { echo "demo: timed out waiting for the device" >&2; exit 1; }
serial=$(cat "$work/ready")

echo "== adb devices"
adb devices
echo "== adb -s $serial shell echo hello through the tunnel"
adb -s "$serial" shell echo hello through the tunnel

echo "== Ctrl+C"
kill -INT "$bridge"
wait "$bridge" && echo "demo: the program ended with status 0"
