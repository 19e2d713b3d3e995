#!/usr/bin/env bash
# Runs one Windows program under Wine: a program of the win64 build with the
# 64-bit loader, or, with --32-bit first (scripts/wine32-run.sh), a program of
# the win32 build with the 32-bit loader. The test programs get their own Wine
# prefix inside the build tree (set by the tests' environment); a program
# started by hand gets one under the build tree of the current folder. A new
# prefix is a 64-bit Windows, in which 32-bit programs run as they do on most
# machines: beside the 64-bit ones, with the registry's and the system
# folder's 32-bit views.
set -e
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$PWD/wineprefix}"
if [ "${1:-}" = "--32-bit" ]; then
  shift
  loader=/usr/lib/wine/wine
  if [ ! -x "$loader" ]; then
    echo "wine-run.sh: no 32-bit Wine loader at $loader (install Debian's wine32:i386: scripts/install-deps.sh windows)" >&2
    exit 127
  fi
  # The 32-bit loader is an i386 program, and it starts itself and every
  # 32-bit Windows program again as one: the kernel must execute i386 code,
  # itself or through an emulator registered for it.
  if ! "$loader" --version >/dev/null 2>&1; then
    echo "wine-run.sh: this kernel does not execute i386 programs (it lacks IA-32 emulation, and no emulator is registered for them: scripts/install-deps.sh windows registers qemu's), so 32-bit Wine cannot run here" >&2
    exit 126
  fi
  exec "$loader" "$@"
fi
for loader in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$loader" ] && [ -x "$loader" ]; then
    exec "$loader" "$@"
  fi
done
echo "wine-run.sh: no Wine loader found (install Debian's wine and wine64 packages)" >&2
exit 127
