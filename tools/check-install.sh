#!/bin/bash
# Installs a build into a scratch root (prefix /usr) and checks what lands there and validates
# the desktop entry. The Debian package is tools/check-package.sh's.
#   tools/check-install.sh BUILD_DIR PROGRAM...
# Needs desktop-file-validate (desktop-file-utils).
set -euo pipefail

build=$(cd "$1" && pwd)
shift
cd "$(dirname "$0")/.."
source tools/package-files.sh

programs=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "check-install: $*" >&2
  failures=$((failures + 1))
}

desktop_file=share/applications/rxupdater.desktop
expected_list=$(rx_package_files "${programs[@]}")

# Width and height from a PNG's header.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# --- cmake --install ---------------------------------------------------------------------------
# Into a scratch root: the system settings file goes to /etc whatever the prefix.
root=$scratch/root
prefix=$root/usr
if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
fi
installed_list=$(cd "$root" 2>/dev/null && find . ! -type d | sed 's|^\./||' | sort)
if [ "$installed_list" != "$expected_list" ]; then
  fail "installed files differ from the expected ones (< expected only, > installed only):"
  diff <(echo "$expected_list") <(echo "$installed_list") | grep '^[<>]' >&2 || true
fi
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
for size in "${rx_icon_sizes[@]}"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/rxupdater.png
  [ -f "$png" ] || continue
  actual=$(png_size "$png")
  [ "$actual" = "${size}x${size}" ] || fail "icon ${size}x${size} is $actual"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/rxupdater.svg" 2>/dev/null ||
  fail "the scalable icon is no SVG"

# --- the desktop entry -------------------------------------------------------------------------
desktop=$prefix/$desktop_file
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop_file"
  exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -n "$exec_program" ] && [ -x "$prefix/bin/$exec_program" ] ||
    fail "Exec=$exec_program is no installed program"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not installed"
  grep -q '^Comment=..' "$desktop" || fail "the desktop entry has no Comment"
  grep -qx 'Categories=Utility;' "$desktop" || fail "the desktop entry is not in Utility"
fi

for page in RXUpdater rxupdater-cli; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "man1/$page.1.gz is no gzip file"
done
# Installed for every user: a key set there would be every user's default.
system_settings=$root/etc/rxupdater/TKBackupqrn.ini
if [ ! -f "$system_settings" ] || grep -Eq '^[^;[[:space:]]' "$system_settings"; then
  fail "the system settings file must hold a [Download] section of comments only"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-install: $failures checks failed" >&2
  exit 1
fi
echo "check-install: installed tree and desktop entry are as expected"
