#!/usr/bin/env bash
# Runs one Windows program of the win32 build under 32-bit Wine (see wine-run.sh).
exec "$(dirname "$0")/wine-run.sh" --32-bit "$@"
