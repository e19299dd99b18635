#!/bin/bash
# Installs a build into a scratch prefix and checks what lands there, validates the desktop entry,
# then builds the Debian package with CPack and reads back its control fields and its files.
#   tools/check-install.sh BUILD_DIR VERSION PROGRAM...
# Needs desktop-file-validate (desktop-file-utils) and dpkg-shlibdeps (dpkg-dev).
set -euo pipefail

build=$1
version=$2
shift 2
programs=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "check-install: $*" >&2
  failures=$((failures + 1))
}

icon_sizes=(16 22 24 32 48 64 128 256)
docdir=share/doc/rxupdater
desktop_file=share/applications/rxupdater.desktop
expected=()
for program in "${programs[@]}"; do expected+=("bin/$program"); done
expected+=("$desktop_file" share/icons/hicolor/scalable/apps/rxupdater.svg)
for size in "${icon_sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/rxupdater.png"); done
expected+=("$docdir/README.md" "$docdir/copyright" "$docdir/docs/window.png"
           "$docdir/docs/TKBackupqrn.example.ini")
expected_list=$(printf '%s\n' "${expected[@]}" | sort)

# Width and height from a PNG's header.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# --- cmake --install ---------------------------------------------------------------------------
prefix=$scratch/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
fi
installed_list=$(cd "$prefix" 2>/dev/null && find . ! -type d | sed 's|^\./||' | sort)
if [ "$installed_list" != "$expected_list" ]; then
  fail "installed files differ from the expected ones (< expected only, > installed only):"
  diff <(echo "$expected_list") <(echo "$installed_list") | grep '^[<>]' >&2 || true
fi
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
for size in "${icon_sizes[@]}"; do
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

# --- the Debian package ------------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
fi
debs=("$scratch"/package/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb, found: ${debs[*]}"
else
  deb=${debs[0]}
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = rxupdater ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project version $version"
  depends=$(field Depends)
  for library in libqt6widgets6 libqt6network6 libssl3 libc6; do
    [[ $depends =~ (^|[ ,])$library ]] || fail "Depends lacks $library: $depends"
  done
  [[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
  [ -n "$(field Description)" ] || fail "no Description"

  # Every installed file and nothing else, below /usr, the programs executable.
  contents=$(dpkg-deb -c "$deb")
  packaged_list=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sed 's|^\./usr/||' | sort)
  if [ "$packaged_list" != "$expected_list" ]; then
    fail "the package's files differ from the expected ones (< expected only, > packaged only):"
    diff <(echo "$expected_list") <(echo "$packaged_list") | grep '^[<>]' >&2 || true
  fi
  for program in "${programs[@]}"; do
    grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" <<<"$contents" ||
      fail "the package's /usr/bin/$program is not executable"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "check-install: $failures checks failed" >&2
  exit 1
fi
echo "check-install: installed tree, desktop entry and package $(basename "$deb") are as expected"
