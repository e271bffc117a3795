# shellcheck shell=bash
# Sourced by wine-run.sh: the one Wine prefix its runs share,
# Wine kept quiet and away from any display, and the prefix's quiet creation.

export WINEPREFIX="${DZ_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/dazezar-uzazudovorod/wineprefix}"
# DZ_WINEDEBUG lets a test ask for a trace (e.g. +file, every file opened).
export WINEDEBUG="${DZ_WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY

# Debian 12's wine64 package has the 64-bit loader and server only here; the
# wine package's /usr/bin/wine and wineserver just wrap them.
if [ -x /usr/lib/wine/wine64 ]; then wine_loader=/usr/lib/wine/wine64; else wine_loader=wine; fi
if [ -x /usr/lib/wine/wineserver64 ]; then wine_server=/usr/lib/wine/wineserver64; else wine_server=wineserver; fi

# Creates the prefix the first time (about 7 s). Left to itself, Wine would
# create it inside the first program's run and write about it on that
# program's stderr. The lock keeps tests started together from racing.
wine_prefix_ready() {
  local ready=$WINEPREFIX/.dz-ready
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      # No Mono or Gecko: a console program needs neither, and Wine would
      # offer to install them.
      if ! WINEDLLOVERRIDES="mscoree,mshtml=" "$wine_loader" wineboot -i \
        </dev/null >"$WINEPREFIX.log" 2>&1 9>&-; then
        echo "wine: cannot create the prefix $WINEPREFIX:" >&2
        cat "$WINEPREFIX.log" >&2
        exit 1
      fi
      # Until the server that created it ends, the registry is not on disk
      # and no server of our own can start.
      "$wine_server" -w 9>&-
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# A Wine server for the prefix, with Wine's helper programs started with no
# output attached: a program started without one would start them itself, and
# they would inherit its output pipes and hold them open after it ended. The
# server ends itself a while after the last program: nothing to stop.
# The server and the helpers outlive the lock's holder, so they must not get
# its descriptor: while they held it, every next run waited for them to end.
wine_session_ready() {
  wine_prefix_ready
  (
    flock 9
    # Exit status 2: a server already runs for this prefix.
    if "$wine_server" -p30 </dev/null >/dev/null 2>&1 9>&-; then
      "$wine_loader" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    fi
  ) 9>"$WINEPREFIX.session.lock"
}
