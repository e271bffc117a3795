#!/usr/bin/env bash
# Runs a Windows program under Wine as if it ran natively: its arguments, its
# standard streams and its exit status pass through untouched, and Wine adds
# nothing to them. CMake's emulator for the Windows build (mingw-w64.cmake).
#
#   wine-run.sh program.exe [argument...]
#
# DZ_WINEPREFIX picks the Wine prefix. A Wine server for it is started as needed
# and ends itself after the last program.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine-env.sh
. "$(dirname "$0")/wine-env.sh"

if [ $# -eq 0 ]; then
  echo "usage: $0 program.exe [argument...]" >&2
  exit 2
fi
wine_session_ready
exec "$wine_loader" "$@"
