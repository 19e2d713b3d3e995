#!/usr/bin/env bash
# Keeps one Wine server, with Wine's system programs, running in a Wine prefix
# ($WINEPREFIX) for the whole of a test run, so that the tests' programs find
# Wine started. A server that Wine starts on its own ends as soon as its last
# program ends, after telling the system programs to end: each test then
# waited seconds for them to start and to end, about five times the time of a
# short program itself.
#   wine-server.sh start LOADER...   makes the prefix if it is missing (LOADER,
#                                    scripts/wine-run.sh or wine32-run.sh, runs
#                                    wineboot), then starts the server and the
#                                    system programs
#   wine-server.sh stop              ends the server and every program of the prefix
# The server started here still ends on its own a minute after its last
# program, so that a test run cut short leaves nothing running for long.
set -euo pipefail

: "${WINEPREFIX:?wine-server.sh: WINEPREFIX names no Wine prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"

server=""
for candidate in /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    server="$candidate"
    break
  fi
done
if [ -z "$server" ]; then
  echo "wine-server.sh: no Wine server found (install Debian's wine package)" >&2
  exit 127
fi

# Ends the prefix's server, if one runs, and waits until it has.
stop_server() {
  "$server" -k >/dev/null 2>&1 || true
  "$server" -w >/dev/null 2>&1 || true
}

case "${1:-}" in
  start)
    shift
    [ $# -gt 0 ] || { echo "wine-server.sh: start needs the loader to run wineboot with" >&2; exit 2; }
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$@" wineboot --init
    fi
    # A server left from making the prefix, or from a run cut short, would
    # refuse the new one.
    stop_server
    # Nothing started from here may hold the test's output open: the test
    # runner waits until every holder of it has closed it.
    "$server" -p60 </dev/null >/dev/null 2>&1
    "$@" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: wine-server.sh start LOADER... | stop" >&2
    exit 2
    ;;
esac
