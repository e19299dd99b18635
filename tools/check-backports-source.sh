#!/bin/bash
# Checks how tools/deps.sh finds the backports suite in apt's configuration: one case per form of
# package source a Debian machine may have, each in a scratch folder laid out like /etc/apt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/deps.sh
source "$root/tools/deps.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check NAME EXPECTED FILE CONTENT [FILE CONTENT]...: EXPECTED is the printed stanza, or "none"
# when the function must find nothing.
check() {
  local name=$1 expected=$2 dir=$scratch/$1 actual
  shift 2
  mkdir -p "$dir/sources.list.d"
  while [ $# -gt 0 ]; do
    printf '%s\n' "$2" >"$dir/$1"
    shift 2
  done
  actual=$(rx_backports_source "$dir" bookworm) || actual=none
  if [ "$actual" != "$expected" ]; then
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$name" "$expected" "$actual" >&2
    failures=$((failures + 1))
  fi
}

check deb822-key-file $'Types: deb\nURIs: http://192.0.2.10/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
  sources.list.d/debian.sources '# the mirror
Types: deb
URIs: http://192.0.2.10/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://192.0.2.10/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

check deb822-inline-key $'Types: deb\nURIs: file:/srv/mirror/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZ0xyzBYJKwYBBAHaRw8BAQdA\n -----END PGP PUBLIC KEY BLOCK-----' \
  sources.list.d/mirror.sources 'Types: deb-src deb
# a comment inside the stanza
URIs: file:/srv/mirror/debian file:/srv/other/debian
Suites: bookworm
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ0xyzBYJKwYBBAHaRw8BAQdA
 -----END PGP PUBLIC KEY BLOCK-----'

check one-line-signed-by $'Types: deb\nURIs: http://192.0.2.10/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /etc/apt/keyrings/mirror.gpg' \
  sources.list '# deb http://192.0.2.99/debian bookworm main
deb-src http://192.0.2.98/debian bookworm main
deb [signed-by=/etc/apt/keyrings/mirror.gpg] http://192.0.2.10/debian bookworm main
deb http://192.0.2.10/debian-security bookworm-security main
deb http://192.0.2.13/debian bookworm contrib'

check one-line-spaced-options $'Types: deb\nURIs: http://192.0.2.11/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /k.gpg' \
  sources.list.d/a.list 'deb [ arch=amd64 signed-by=/k.gpg ] http://192.0.2.11/debian bookworm main  # trailing comment'

check one-line-no-options $'Types: deb\nURIs: file:/srv/mirror/debian\nSuites: bookworm-backports\nComponents: main' \
  sources.list 'deb file:/srv/mirror/debian bookworm main non-free-firmware'

check disabled-stanza-skipped $'Types: deb\nURIs: http://192.0.2.12/debian\nSuites: bookworm-backports\nComponents: main' \
  sources.list.d/a-old.sources 'Enabled: no
Types: deb
URIs: http://192.0.2.99/debian
Suites: bookworm
Components: main' \
  sources.list.d/b-new.sources 'Types: deb
URIs: http://192.0.2.12/debian
Suites: bookworm
Components: main'

check backports-already-listed present \
  sources.list.d/debian.sources 'Types: deb
URIs: http://192.0.2.10/debian
Suites: bookworm
Components: main' \
  sources.list.d/extra.list 'deb http://192.0.2.10/debian bookworm-backports main'

check disabled-backports-not-present $'Types: deb\nURIs: http://192.0.2.10/debian\nSuites: bookworm-backports\nComponents: main' \
  sources.list.d/debian.sources 'Types: deb
URIs: http://192.0.2.10/debian
Suites: bookworm
Components: main

Types: deb
URIs: http://192.0.2.10/debian
Suites: bookworm-backports
Components: main
Enabled: no'

check security-only none \
  sources.list.d/debian.sources 'Types: deb
URIs: http://192.0.2.10/debian-security
Suites: bookworm-security
Components: main'

check other-files-ignored none \
  sources.list.d/debian.sources.disabled 'Types: deb
URIs: http://192.0.2.10/debian
Suites: bookworm
Components: main'

if [ "$failures" -ne 0 ]; then
  echo "check-backports-source: $failures cases failed" >&2
  exit 1
fi
echo "check-backports-source: all cases passed"
