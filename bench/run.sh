#!/usr/bin/env bash
# Benchmarks the data path through the local proxy port of three clients, in one
# run and alternating: this program, the Go reference client (bench/refclient)
# and raw loopback TCP through a plain forwarder (bench/forwarder). All of them
# reach the same sink (bench/sink); the first two through the local stand-in
# service. Three conditions, each with its own table of medians and ratios:
#   plain  the stand-in serves http and ws;
#   tls    it serves https and wss with a private CA the clients trust through
#          SSL_CERT_FILE;
#   link   tls, with every client's traffic through bench/linkemu (20 ms each
#          way, 200 Mbit/s, 256 KB bottleneck queue), fewer figures;
#   bloat  the same through a slower link with a large buffer (20 Mbit/s, 2 MB);
#   drop   as bloat, with the rate dropping to 5 Mbit/s during each loaded phase;
#   jitter as bloat, each direction's delay varying by up to 5 ms either way;
#   wifi50, wifi200  as link, at 50 or 200 Mbit/s, each direction's delay
#          varying by up to 10 ms either way, as a busy Wi-Fi path's does.
#   bench/run.sh [ROUNDS] [MB per bulk transfer] [MB per bulk transfer at 200 Mbit/s]
# Slower links move proportionally less. DZ_BENCH_CONDITIONS picks conditions
# (default "plain tls link bloat drop jitter wifi50 wifi200"). DZ_BENCH_COMPARE names another
# build of the program, measured as client "compare" right after this one in
# every round, so that an A/B of a change sees the same moments of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
mb=${2:-200}
link_mb=${3:-96}
conditions=${DZ_BENCH_CONDITIONS:-plain tls link bloat drop jitter wifi50 wifi200}
clients=(program refclient raw)
if [ -n "${DZ_BENCH_COMPARE:-}" ]; then
  if [ ! -x "$DZ_BENCH_COMPARE" ]; then
    echo "bench: DZ_BENCH_COMPARE=$DZ_BENCH_COMPARE is not an executable" >&2
    exit 2
  fi
  clients=(program compare refclient raw)
fi

# Sets the emulated link's settings for condition $1: one-way delay, jitter,
# rate, changed rate (0: none) and bottleneck queue.
link_settings() {
  link_delay=20ms link_jitter=0s link_rate_mbit=200 link_changed_mbit=0
  link_queue_bytes=$((256 * 1024))
  case $1 in
    bloat) link_rate_mbit=20 link_queue_bytes=2000000 ;;
    drop) link_rate_mbit=20 link_changed_mbit=5 link_queue_bytes=2000000 ;;
    jitter) link_rate_mbit=20 link_jitter=5ms link_queue_bytes=2000000 ;;
    wifi50) link_rate_mbit=50 link_jitter=10ms ;;
    wifi200) link_jitter=10ms ;;
  esac
}
is_link() { [ "$1" != plain ] && [ "$1" != tls ]; }
# DZ_BENCH_BUILD names the build directory; DZ_BENCH_NO_BUILD=1 reuses it as is.
build=${DZ_BENCH_BUILD:-build/bench}
if [ -z "${DZ_BENCH_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target dazezar-uzazudovorod bench_driver go_standin \
    go_refclient go_forwarder go_sink go_linkemu >/dev/null
fi
go=$build/tests/go
work=$(mktemp -d)
# Processes still running, so that an early exit ends them; a process leaves
# these lists once ended, so that no pid the system has handed out again is hit.
pids=()
condition_pids=()
link_pids=()
client_pid=

# Ends process $1 with SIGTERM (or the signal $2), waiting up to 10 s before SIGKILL.
stop_pid() {
  kill -"${2:-TERM}" "$1" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cleanup() {
  [ -n "$client_pid" ] && stop_pid "$client_pid"
  for pid in "${condition_pids[@]}" "${pids[@]}"; do stop_pid "$pid"; done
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

# A private CA and a certificate for "localhost", for the tls and link conditions.
(
  cd "$work"
  printf 'subjectAltName=DNS:localhost\n' >san.ext
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.pem -days 2 -subj /CN=BenchCA
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj /CN=localhost
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 2 -extfile san.ext
) >/dev/null 2>&1

# Starts a link emulator in front of 127.0.0.1:$1; sets link_port and adds its
# pid to link_pids.
start_link() {
  local log="$work/linkemu.$1.out"
  "$go/linkemu" -target "127.0.0.1:$1" -delay "$link_delay" -jitter "$link_jitter" \
    -rate-mbit "$link_rate_mbit" -rate-mbit-changed "$link_changed_mbit" \
    -queue-bytes "$link_queue_bytes" >"$log" 2>&1 &
  condition_pids+=($!)
  link_pids+=($!)
  link_port=$(wait_for "$log" 'PORT [0-9]+' | cut -d' ' -f2)
}

# Starts the stand-in service (and the links) for condition $1; sets base and
# raw_target, and condition_pids.
start_condition() {
  condition_pids=() link_pids=()
  local tls_flags=() scheme=http host=127.0.0.1
  if [ "$1" != plain ]; then
    tls_flags=(-tls-cert "$work/server.pem" -tls-key "$work/server.key")
    scheme=https host=localhost
  fi
  "$go/standin" -target-android "127.0.0.1:$sink" "${tls_flags[@]}" >"$work/standin.$1.out" 2>&1 &
  condition_pids+=($!)
  local service
  service=$(wait_for "$work/standin.$1.out" 'PORT [0-9]+' | cut -d' ' -f2)
  raw_target=$sink
  if is_link "$1"; then
    start_link "$service"
    service=$link_port
    start_link "$sink"
    raw_target=$link_port
  fi
  base="$scheme://$host:$service/api/v1"
}

stop_condition() {
  for pid in "${condition_pids[@]}"; do stop_pid "$pid"; done
  condition_pids=()
}

# Starts client $1; sets client_pid and client_port.
start_client() {
  local log="$work/$1.log"
  : >"$log"
  case $1 in
    program | compare)
      local binary=$build/src/dazezar-uzazudovorod
      [ "$1" = compare ] && binary=$DZ_BENCH_COMPARE
      SSL_CERT_FILE=$work/ca.pem "$binary" android -v --server-base "$base" --device bench \
        --apikey k --adbpath /nonexistent/adb 2>"$log" &
      client_pid=$!
      client_port=$(wait_for "$log" 'Starting proxy 127\.0\.0\.1:[0-9]+' | grep -oE '[0-9]+$')
      wait_for "$log" ':: Listening' >/dev/null ;;
    refclient)
      SSL_CERT_FILE=$work/ca.pem "$go/refclient" -server-base "$base" -device bench -apikey k >"$log" 2>&1 &
      client_pid=$!
      client_port=$(wait_for "$log" 'PORT [0-9]+' | cut -d' ' -f2) ;;
    raw)
      "$go/forwarder" -target "127.0.0.1:$raw_target" >"$log" 2>&1 &
      client_pid=$!
      client_port=$(wait_for "$log" 'PORT [0-9]+' | cut -d' ' -f2) ;;
  esac
}

# Ends the client by pid within a bounded wait. The two session clients take
# SIGINT (they delete their session); the forwarder has no handler and a
# background job of a script ignores SIGINT, so it gets SIGTERM.
stop_client() {
  local signal=INT
  [ "$1" = raw ] && signal=TERM
  stop_pid "$client_pid" "$signal"
  client_pid=
}

echo "load before: $(uptime)"
for condition in $conditions; do
  link_settings "$condition"
  if is_link "$condition"; then
    # The link's figures mean something only while it holds its settings; a
    # loaded machine may keep it from that, which the run reports and survives.
    if ! "$go/linkemu" -selfcheck -delay "$link_delay" -rate-mbit "$link_rate_mbit" \
      -queue-bytes "$link_queue_bytes" 2>&1 | sed "s/^/$condition /"; then
      echo "$condition selfcheck FAILED: the link figures below are not at its settings"
    fi
  fi
  start_condition "$condition"
  figure_set=all size=$mb change_pids=
  if is_link "$condition"; then
    figure_set=link size=$(((link_mb * link_rate_mbit + 199) / 200))
    if [ "$link_changed_mbit" != 0 ]; then
      change_pids=$(
        IFS=,
        echo "${link_pids[*]}"
      )
    fi
  fi
  for round in $(seq "$rounds"); do
    # Each round starts with the next client: on the slow links the first
    # client of a round fares worse (the drop's recovery above all), and no
    # client should carry that every time.
    first=$(((round - 1) % ${#clients[@]}))
    for client in "${clients[@]:first}" "${clients[@]:0:first}"; do
      start_client "$client"
      # A client that fails a round (a driver's 60 s limit on a wait, say, behind
      # a queue of seconds) loses that round's figures, not the whole run.
      if figures=$(DZ_BENCH_CHANGE_PIDS=$change_pids "$build/bench/bench_driver" "$client_port" \
        "$client_pid" "$size" "$figure_set"); then
        echo "$condition round $round $client $figures" | tee -a "$work/results"
      else
        echo "$condition round $round $client FAILED"
      fi
      stop_client "$client"
    done
  done
  stop_condition
done
echo "load after: $(uptime)"

python3 - "$work/results" <<'PY'
import json, statistics, sys
results = sys.argv[1]
tables = {}
for line in open(results):
    condition, _, _, client, figures = line.split(" ", 4)
    for k, v in json.loads(figures).items():
        if isinstance(v, bool):
            continue
        tables.setdefault(condition, {}).setdefault(k, {}).setdefault(client, []).append(v)
compare = any("compare" in by for rows in tables.values() for by in rows.values())
clients = ["program"] + (["compare"] if compare else []) + ["refclient", "raw"]
ratios = [("program", "refclient", "prog/ref"), ("program", "raw", "prog/raw")]
if compare:
    ratios.append(("compare", "program", "cmp/prog"))
medians = {}
for condition, rows in tables.items():
    print(f"\n{condition}")
    print(f"{'figure':16}" + "".join(f" {c:>10}" for c in clients) +
          "".join(f" {name:>9}" for _, _, name in ratios))
    for k, by in rows.items():
        # A client that failed every round of the condition shows "-".
        m = {c: statistics.median(v) for c, v in by.items()}
        medians[(condition, k)] = m
        ratio = lambda a, b: f"{m[a] / m[b]:.2f}" if m.get(a) is not None and m.get(b) else "-"
        print(f"{k:16}" + "".join(f" {m.get(c, '-'):>10}" for c in clients) +
              "".join(f" {ratio(a, b):>9}" for a, b, _ in ratios))

# The targets, from the program's medians (the other session clients' beside them).
def fig(condition, k, client="program"):
    return medians.get((condition, k), {}).get(client)
MB = lambda mbit: mbit / 8
checks = [
    ("tls", "upload: loaded p50 <= 2 x idle p50", lambda c, w: fig(c, "load_p50_us", w) <= 2 * fig(c, "idle_p50_us", w)),
    ("tls", "download: loaded p50 <= 2 x idle p50", lambda c, w: fig(c, "dload_p50_us", w) <= 2 * fig(c, "idle_p50_us", w)),
    ("link", "upload: loaded p50 <= idle p50 + 5 ms", lambda c, w: fig(c, "load_p50_us", w) <= fig(c, "idle_p50_us", w) + 5000),
    ("link", "download: loaded p50 <= idle p50 + 5 ms", lambda c, w: fig(c, "dload_p50_us", w) <= fig(c, "idle_p50_us", w) + 5000),
    ("link", "upload >= 95 % of the line", lambda c, w: fig(c, "up_MBps", w) >= 0.95 * MB(200)),
    ("link", "download >= 95 % of the line", lambda c, w: fig(c, "down_MBps", w) >= 0.95 * MB(200)),
    ("bloat", "upload: loaded p50 <= idle p50 + 50 ms", lambda c, w: fig(c, "load_p50_us", w) <= fig(c, "idle_p50_us", w) + 50000),
    ("bloat", "download: loaded p50 <= idle p50 + 50 ms", lambda c, w: fig(c, "dload_p50_us", w) <= fig(c, "idle_p50_us", w) + 50000),
    ("bloat", "upload >= 90 % of the line", lambda c, w: fig(c, "up_MBps", w) >= 0.9 * MB(20)),
    ("bloat", "download >= 90 % of the line", lambda c, w: fig(c, "down_MBps", w) >= 0.9 * MB(20)),
    ("drop", "upload: back under idle + 50 ms in 2 s", lambda c, w: fig(c, "load_recover_ms", w) <= 2000),
    ("drop", "download: back under idle + 50 ms in 2 s", lambda c, w: fig(c, "dload_recover_ms", w) <= 2000),
    ("drop", "upload after >= 85 % of the new line", lambda c, w: fig(c, "load_after_MBps", w) >= 0.85 * MB(5)),
    ("drop", "download after >= 85 % of the new line", lambda c, w: fig(c, "dload_after_MBps", w) >= 0.85 * MB(5)),
    ("plain", "peak RSS <= 0.5 x refclient", lambda c, w: fig(c, "peak_rss_MB") <= 0.5 * fig(c, "peak_rss_MB", "refclient")),
    ("tls", "upload CPU per MB <= 0.5 x refclient", lambda c, w: against_ref(c, w, "up_cpu_ms_per_MB", lambda f, r: f <= 0.5 * r)),
    ("tls", "download CPU per MB <= 0.5 x refclient", lambda c, w: against_ref(c, w, "down_cpu_ms_per_MB", lambda f, r: f <= 0.5 * r)),
    ("tls", "upload >= 2 x refclient", lambda c, w: against_ref(c, w, "up_MBps", lambda f, r: f >= 2 * r)),
    ("tls", "download >= 1.5 x refclient", lambda c, w: against_ref(c, w, "down_MBps", lambda f, r: f >= 1.5 * r)),
    ("tls", "download: loaded p50 <= 3 x idle p50", lambda c, w: fig(c, "dload_p50_us", w) <= 3 * fig(c, "idle_p50_us", w)),
    ("link", "upload: loaded p99 <= idle p99 + 25 ms", lambda c, w: fig(c, "load_p99_us", w) <= fig(c, "idle_p99_us", w) + 25000),
]
# A target set against the reference client judges the others only ("-" for it).
def against_ref(condition, who, k, met):
    if who == "refclient":
        return None
    return met(fig(condition, k, who), fig(condition, k, "refclient"))
judged = [c for c in clients if c != "raw"]
print((f"\n{'targets':47}" + "".join(f" {c:10}" for c in judged)).rstrip())
for condition, name, met in checks:
    if condition in tables:
        def mark(who):
            try:
                result = met(condition, who)
                return "-" if result is None else "met" if result else "MISSED"
            except TypeError:  # a figure missing: the client failed every round
                return "-"
        print((f"{condition:6} {name:40}" + "".join(f" {mark(c):10}" for c in judged)).rstrip())
PY
