#!/bin/bash
# Builds the Debian package from an already built tree with CPack, reads back its control fields,
# its conffiles and its files, and runs lintian on it: no error and no warning may be left.
#   tools/check-package.sh BUILD_DIR VERSION PROGRAM...
# Needs dpkg-shlibdeps (dpkg-dev). Without lintian (tools/deps.sh installs it with the test
# packages) the lintian check is skipped: exit code 77 after the other checks passed.
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
shift 2
programs=("$@")
cd "$(dirname "$0")/.."
source tools/package-files.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "check-package: cpack -G DEB failed" >&2
  exit 1
fi
debs=("$scratch"/package/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "check-package: expected one .deb, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

# --- control fields ----------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rxupdater ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project version $version"
depends=$(field Depends)
for library in libqt6widgets6 libqt6network6 libssl3 libc6; do
  [[ $depends =~ (^|[ ,])$library ]] || fail "Depends lacks $library: $depends"
done
[[ $(field Recommends) =~ (^|[ ,])xdg-utils($|,) ]] || fail "Recommends lacks xdg-utils: $(field Recommends)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

# --- conffiles and files -----------------------------------------------------------------------
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles" 2>/dev/null)" = /etc/rxupdater/TKBackupqrn.ini ] ||
  fail "conffiles should name /etc/rxupdater/TKBackupqrn.ini alone"

contents=$(dpkg-deb -c "$deb")
packaged_list=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sed 's|^\./||' | sort)
expected_list=$(rx_package_files "${programs[@]}")
if [ "$packaged_list" != "$expected_list" ]; then
  fail "the package's files differ from the expected ones (< expected only, > packaged only):"
  diff <(echo "$expected_list") <(echo "$packaged_list") | grep '^[<>]' >&2 || true
fi
for program in "${programs[@]}"; do
  grep -Eq "^-rwxr-xr-x .* \./usr/bin/$program\$" <<<"$contents" ||
    fail "the package's /usr/bin/$program is not executable"
done

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures checks failed" >&2
  exit 1
fi

# --- lintian -----------------------------------------------------------------------------------
if ! command -v lintian >/dev/null; then
  echo "check-package: $(basename "$deb") is as expected; lintian is not installed, its check is" \
       "skipped (tools/deps.sh --test installs it)"
  exit 77
fi
# Errors and warnings fail; the remaining notes are shown.
if ! lintian --fail-on error,warning --info "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  echo "check-package: lintian reports errors or warnings on $(basename "$deb")" >&2
  exit 1
fi
cat "$scratch/lintian.log"
echo "check-package: $(basename "$deb") is as expected, lintian reports no error and no warning"
