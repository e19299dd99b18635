#!/usr/bin/env bash
# Fetches a 512 MB file from a local nginx with our HTTP client (rx_fetch: IdHTTP1's client and
# the download buttons' save) and with curl -o in the same run; prints both times, their ratio
# and our peak memory. Target: at most 1.1 times curl's time; peak memory at most 100 MB, in both
# forms of a body: of an announced length (nginx) and chunked (bench/chunked_server.py, measured
# once after the rounds, for memory only). For scale it also runs fetch_floor, a bare program that
# keeps the whole body in memory of its own and then writes it, as the download once did.
#   bench/fetch.sh [build-dir] [rounds] [output-folder]
# The output folder (default: a new folder under /tmp) decides where all three write the file:
# pass /dev/shm to leave the disk out of the measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
size=$((512 * 1024 * 1024))

cmake --build "$build" --target rx_fetch fetch_floor >/dev/null
fetch="$build/bench/rx_fetch"
floor="$build/bench/fetch_floor"

work=$(mktemp -d)
out=$(mktemp -d "${3:-/tmp}/rx-fetch-out.XXXXXX")
nginx_pid=
chunked_pid=
cleanup() {
  local pid
  for pid in $nginx_pid $chunked_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "$out"
}
trap cleanup EXIT

source bench/local_nginx.sh
mkdir -p "$work/www/DIVidiruv"
source=$work/www/DIVidiruv/setup.exe
head -c "$size" /dev/urandom >"$source"
port=$(free_port)
path=/DIVidiruv/setup.exe
url="http://127.0.0.1:$port$path"
start_nginx "$work" "  server { listen 127.0.0.1:$port; root $work/www; }" "$url"
cat "$source" >/dev/null # in the page cache for every tool alike
sync

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Each tool starts from the same state: the earlier files gone and their deletion on disk.
check() { cmp -s "$1" "$source" || { echo "$2 saved a different file" >&2; exit 1; }; rm -f "$1"; sync; }

curl_times=(); ours_times=(); floor_times=(); peak_kb=0
for round in $(seq "$rounds"); do
  start=$(now); curl -s -o "$out/curl.exe" "$url"; t_curl=$(since "$start")
  check "$out/curl.exe" curl
  start=$(now); /usr/bin/time -f '%M' -o "$work/mem" "$fetch" "$url" "$out/ours.exe"; t_ours=$(since "$start")
  check "$out/ours.exe" rx_fetch
  start=$(now); "$floor" "$port" "$path" "$out/floor.exe"; t_floor=$(since "$start")
  check "$out/floor.exe" fetch_floor
  kb=$(cat "$work/mem")
  (( kb > peak_kb )) && peak_kb=$kb
  curl_times+=("$t_curl"); ours_times+=("$t_ours"); floor_times+=("$t_floor")
  echo "round $round: curl $t_curl s, rx_fetch $t_ours s (peak $((kb / 1024)) MB), fetch_floor $t_floor s"
done

b_curl=$(best "${curl_times[@]}"); b_ours=$(best "${ours_times[@]}"); b_floor=$(best "${floor_times[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "best of $rounds, output in $(dirname "$out"):"
echo "  curl -o      $b_curl s"
echo "  rx_fetch     $b_ours s   ratio to curl $(ratio "$b_ours" "$b_curl") (target <= 1.1)"
echo "  fetch_floor  $b_floor s   ratio to curl $(ratio "$b_floor" "$b_curl")"
echo "  median of the rounds: curl $(median "${curl_times[@]}") s, rx_fetch $(median "${ours_times[@]}") s, ratio $(ratio "$(median "${ours_times[@]}")" "$(median "${curl_times[@]}")")"
echo "  rx_fetch peak memory $((peak_kb / 1024)) MB for a $((size / 1024 / 1024)) MB body (target <= 100 MB)"

# The same body in chunks, for the peak memory of a body without an announced length.
python3 bench/chunked_server.py "$source" >"$work/chunked-port" &
chunked_pid=$!
for _ in $(seq 50); do [ -s "$work/chunked-port" ] && break; sleep 0.1; done
/usr/bin/time -f '%M' -o "$work/mem" "$fetch" "http://127.0.0.1:$(cat "$work/chunked-port")$path" "$out/ours.exe"
check "$out/ours.exe" "rx_fetch (chunked)"
echo "  rx_fetch peak memory $(($(cat "$work/mem") / 1024)) MB for the same body in chunks (target <= 100 MB)"
