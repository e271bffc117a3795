#!/usr/bin/env bash
# Keeps one Wine session up for a whole test run: start it before ctest, stop
# it after. Without it each program run under ctest starts a session of its
# own, whose helper processes inherit the program's output and hold it open
# for about 3 s after the program ends. The session started here gives them
# no output to hold, and lives until stop.
#
#   wine-server.sh start|stop
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine-env.sh
. "$(dirname "$0")/wine-env.sh"

case ${1:-} in
  start)
    wine_prefix_ready
    # 2: a server already runs for this prefix, as start wants.
    "$wine_server" -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
    "$wine_loader" wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    # -k fails when no server runs, which is what stop wants anyway.
    "$wine_server" -k 2>/dev/null || true
    "$wine_server" -w
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
