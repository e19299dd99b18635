#!/bin/sh
# Runs accessibility_tree.py against the program (argument 1): the program under Xvfb, since the
# xcb platform carries Qt's AT-SPI bridge and offscreen has none, on a private D-Bus session that
# starts the accessibility bus. Exits 77 (skipped) only when no session bus can be started here.
set -eu
program=$1
here=$(dirname "$0")

if ! dbus-run-session -- true >/dev/null 2>&1; then
  echo "no D-Bus session bus can be started here: skipped" >&2
  exit 77
fi

# Debian installs pyatspi for its own Python, which need not be the first python3 on PATH.
for python in python3 /usr/bin/python3; do
  if "$python" -c 'import pyatspi' 2>/dev/null; then
    exec dbus-run-session -- xvfb-run -a -s '-screen 0 1024x768x24' \
      "$python" "$here/accessibility_tree.py" "$program"
  fi
done
echo "pyatspi is missing (Debian package python3-pyatspi)" >&2
exit 1
