#!/bin/bash
# Runs a Windows program under Wine, as CTest's emulator for the Windows build
# (CMAKE_CROSSCOMPILING_EMULATOR): wine-run.sh PROGRAM.exe [ARGS...]; the exit code is the
# program's.
#
# Each run gets a Wine prefix of its own, a copy of tools/windows-deps.sh's (hard links; the
# registry copied), so that runs side by side share no C: drive, and D: and E: on fresh
# temporary folders: the tests take the drives they find. With WINEPREFIX set, that prefix is
# used as it is.
#
# With RX_QTEST_LOG=1 in the environment the program is a Qt Test program: under Wine its log
# reaches no pipe, so it is written to a file (-o FILE,txt) and printed here.
set -uo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

scratch=$(mktemp -d)
cleanup() {
  if [ -n "${private:-}" ]; then
    WINEPREFIX=$private wineserver -k 2>/dev/null
    WINEPREFIX=$private wineserver -w 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${WINEPREFIX:-}" ]; then
  shared=${RX_WINDOWS_CACHE:-/var/cache/rxupdater-windows}/wine
  if [ ! -f "$shared/system.reg" ]; then
    echo "wine-run: no Wine prefix at $shared (tools/windows-deps.sh makes it)" >&2
    exit 1
  fi
  private=$scratch/prefix
  cp -al "$shared" "$private"
  for registry in "$private"/*.reg; do
    cp --remove-destination "$shared/$(basename "$registry")" "$registry"
  done
  # Wine links the user's folders (Documents, Desktop, Templates, ...) to the host's home:
  # here they are folders of the prefix, so that nothing a program writes or walks there
  # reaches the home folder.
  find "$private/drive_c/users" -type l -print0 | while IFS= read -r -d '' link; do
    rm "$link" && mkdir "$link"
  done
  for letter in d e; do
    mkdir "$scratch/drive_$letter"
    ln -s "$scratch/drive_$letter" "$private/dosdevices/$letter:"
  done
  export WINEPREFIX=$private
fi

if [ "${RX_QTEST_LOG:-}" != 1 ]; then
  "$wine" "$@"
  exit
fi
log=$scratch/log.txt
# Wine shows the host's root as drive Z:.
"$wine" "$@" -o "Z:${log//\//\\},txt"
status=$?
cat "$log" 2>/dev/null
exit "$status"
