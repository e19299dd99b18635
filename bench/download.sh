#!/usr/bin/env bash
# "Update herunterladen" as its user meets it, from the click: the real window (rx_click,
# offscreen) over a settings file that names a local nginx fetches a signed program of 512 MiB,
# saves it as TKUpdate.exe, checks its signature and starts it (the driver records the start
# instead of running anything). The peer in the same run: `curl -o FILE URL && openssl dgst
# -sha256 FILE` from the same server. Both forms of a body: with a Content-Length, and chunked (the
# same nginx, whose sub_filter drops the length; it never matches, so the bytes stay). The rounds
# interleave the tools; the figures are medians.
#   bench/download.sh [build-dir] [rounds] [MiB]
# Targets: at most 0.9 x the peer's time, peak memory at most 100 MB, longest gap between two
# moments at which the window processed its messages at most 100 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
mib=${3:-512}

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target rx_click bench_verify >/dev/null
click=$PWD/$build/bench/rx_click
source bench/signed_program.sh
source bench/local_nginx.sh

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime # the window asks for one
mkdir -m 700 "$XDG_RUNTIME_DIR"
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

publisher='Bench Publisher GmbH'
mkdir -p "$work/www/DIVidiruv" "$work/out"
make_signing_keys "$work" "$publisher"
make_signed_program "$PWD/$build/bench/bench_verify" "$work" installer "$mib"
mv "$work/installer.exe" "$work/www/DIVidiruv/setup.exe"
source=$work/www/DIVidiruv/setup.exe

length_port=$(free_port)
chunked_port=$(free_port)
path=/DIVidiruv/setup.exe
start_nginx "$work" "  server { listen 127.0.0.1:$length_port; root $work/www; }
  server {
    listen 127.0.0.1:$chunked_port; root $work/www;
    sub_filter_types *;
    sub_filter 'rx-bench-no-such-text' '';
  }" "http://127.0.0.1:$length_port$path"
if ! curl -s -D - -o /dev/null "http://127.0.0.1:$chunked_port$path" | grep -qi '^transfer-encoding: chunked'; then
  echo "the chunked server does not send chunks" >&2; exit 1
fi

windows() { printf 'Z:%s' "${1//\//\\}"; }
for form in length chunked; do
  port_var=${form}_port
  mkdir -p "$work/$form"
  # "Update herunterladen" is enabled at start-up when the copy list is not empty.
  printf '[Copy]\r\nfile=%s||\r\n[Download]\r\nHost=127.0.0.1:%s\r\nPublisher=%s\r\nTrustedRoots=%s\r\n' \
    "$(windows "$work/users/anna/talvek.accde")" "${!port_var}" "$publisher" "$(windows "$work/root.pem")" \
    >"$work/$form/TKBackupqrn.ini"
done
cat "$source" >/dev/null # in the page cache for every tool alike

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
field() { sed -n "s/.*\\b$1=\\([0-9.]*\\).*/\\1/p" <<<"$2"; }
# Each tool starts from the same state: the earlier files gone and their deletion on disk.
fresh() { rm -f "$work/out/"*; sync; }

for form in length chunked; do
  port_var=${form}_port
  url="http://127.0.0.1:${!port_var}$path"
  peer=(); ours=(); peaks=(); gaps=()
  for round in $(seq "$rounds"); do
    fresh
    start=$(now)
    curl -s -o "$work/out/curl.exe" "$url" && openssl dgst -sha256 "$work/out/curl.exe" >/dev/null
    t_peer=$(since "$start")
    cmp -s "$work/out/curl.exe" "$source" || { echo "curl saved a different file" >&2; exit 1; }
    fresh
    figures=$(RX_DOCUMENTS="$work/out" /usr/bin/time -v -o "$work/time" "$click" "$work/$form/TKBackupqrn.ini" Button7) \
      || { echo "the download failed: $figures" >&2; exit 1; }
    grep -q '^started ' <<<"$figures" || { echo "nothing was started: $figures" >&2; exit 1; }
    cmp -s "$work/out/TKUpdate.exe" "$source" || { echo "RXUpdater saved a different file" >&2; exit 1; }
    t_ours=$(awk -v ms="$(field started_ms "$figures")" 'BEGIN { printf "%.3f", ms / 1000 }')
    peak=$(awk '/Maximum resident set size/ { print int($NF / 1024) }' "$work/time")
    gap=$(field longest_gap_ms "$figures")
    peer+=("$t_peer"); ours+=("$t_ours"); peaks+=("$peak"); gaps+=("$gap")
    echo "$form round $round: curl + dgst $t_peer s, RXUpdater $t_ours s (peak $peak MB, longest gap $gap ms)"
  done
  m_peer=$(median "${peer[@]}"); m_ours=$(median "${ours[@]}")
  echo "$form, median of $rounds rounds: curl + dgst $m_peer s, RXUpdater $m_ours s, ratio $(ratio "$m_ours" "$m_peer") (target <= 0.9);" \
       "peak memory $(printf '%s\n' "${peaks[@]}" | sort -n | tail -1) MB (target <= 100);" \
       "longest gap $(printf '%s\n' "${gaps[@]}" | sort -g | tail -1) ms (target <= 100)"
done
