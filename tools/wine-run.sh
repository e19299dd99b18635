#!/bin/bash
# Runs a Windows program under Wine, as CTest's emulator for the Windows build
# (CMAKE_CROSSCOMPILING_EMULATOR): wine-run.sh PROGRAM.exe [ARGS...]; the exit code is the
# program's. The Wine prefix is tools/windows-deps.sh's unless WINEPREFIX names another.
# With RX_QTEST_LOG=1 in the environment the program is a Qt Test program: under Wine its log
# reaches no pipe, so it is written to a file (-o FILE,txt) and printed here.
set -uo pipefail

export WINEPREFIX=${WINEPREFIX:-${RX_WINDOWS_CACHE:-/var/cache/rxupdater-windows}/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

if [ "${RX_QTEST_LOG:-}" != 1 ]; then
  exec "$wine" "$@"
fi
log=$(mktemp --suffix=.txt)
trap 'rm -f "$log"' EXIT
# Wine shows the host's root as drive Z:.
"$wine" "$@" -o "Z:${log//\//\\},txt"
status=$?
cat "$log"
exit "$status"
