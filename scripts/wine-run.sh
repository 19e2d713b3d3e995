#!/usr/bin/env bash
# Runs one Windows program of the win64 build under Wine. The test programs get
# their own Wine prefix inside the build tree (set by the tests' environment);
# a program started by hand gets one under the build tree of the current folder.
set -e
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$PWD/wineprefix}"
for loader in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$loader" ] && [ -x "$loader" ]; then
    exec "$loader" "$@"
  fi
done
echo "wine-run.sh: no Wine loader found (install Debian's wine and wine64 packages)" >&2
exit 127
