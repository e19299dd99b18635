#!/usr/bin/env bash
# The window while a copy run saturates the machine, measured from outside the program: a tree of
# SIZE_MB megabytes (default 2048, files of 256 KB to 16 MB) copied into 6 user folders from a
# cold page cache, the real program under Xvfb (xcb) with the accessibility bus on.
#   page switch   press on the tab "Pfade" until the screen shows that page, under the copy
#                 against the same switch on the idle window    target <= +0.4 s over idle
#   close         a close request during the copy until the process has ended    target <= 1 s
#   round trip    a screen reader's single call over the accessibility bus, p95 of 40
#                 target p95 <= 50 ms
# See bench/window_under_load.py for how each is taken. Each round starts the program anew with
# the user folders empty and the page cache dropped (when run as root); medians over the rounds.
# The copy must still run when the close request comes: each round says how much of the tree it
# had written by then (the run is cut short by the close).
#
#   bench/window_under_load.sh                           3 rounds, 2 GB, in build/bench-window
#   SIZE_MB=300 ROUNDS=1 bench/window_under_load.sh      a quick look
# Environment: ROUNDS, SIZE_MB, WARMUP (seconds from the click to the first measurement, default
# 2), SWITCHES (page switches per round and state, default 5), BENCH_DIR (on a real disk),
# BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
size_mb=${SIZE_MB:-2048}
work=${BENCH_DIR:-$PWD/build/bench-window}
build=${BUILD_DIR:-build}
users=6

python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pyatspi' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "pyatspi is missing (Debian package python3-pyatspi)" >&2; exit 1; }
for tool in Xvfb xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target RXUpdater >/dev/null
program=$PWD/$build/app/RXUpdater

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then
  echo "warning: $work is on tmpfs; set BENCH_DIR to a folder on a real disk" >&2
fi

if [ "$(cat "$work/src-$size_mb/complete" 2>/dev/null)" != "$size_mb" ]; then
  rm -rf "$work/src-$size_mb"
  mkdir -p "$work/src-$size_mb/Tree"
  echo "making a tree of $size_mb MB in $work/src-$size_mb ..."
  python3 - "$work/src-$size_mb/Tree" "$size_mb" <<'PY'
import os, random, sys
root, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
block = os.urandom(16 * 1024 * 1024)
left, i = size_mb * 1024 * 1024, 0
while left > 0:
    size = min(left, rng.randint(256 * 1024, 16 * 1024 * 1024))
    folder = os.path.join(root, f"group{i % 10}", f"part{i % 4}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"file{i:04d}.bin"), "wb") as f:
        f.write(block[:size])
    left -= size
    i += 1
PY
  echo "$size_mb" >"$work/src-$size_mb/complete"
fi

win() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p "$work/prog"
{
  printf '[UPath]\r\npath='
  for u in $(seq 1 $users); do printf '%s\\||' "$(win "$work/out/user$u")"; done
  printf '\r\n[Copy]\r\nfile=%s\\||\r\n' "$(win "$work/src-$size_mb/Tree")"
} >"$work/prog/TKBackupqrn.ini"
total=$((size_mb * 1024 * 1024 * users))

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
p95() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { i = int(NR * 0.95); if (i < NR * 0.95) i++; print a[i] }'; }

declare -a idle_switch load_switch extra idle_p95 load_p95 load_median closes
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/out"
  for u in $(seq 1 $users); do mkdir -p "$work/out/user$u"; done
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 >/proc/sys/vm/drop_caches; fi
  dbus-run-session -- xvfb-run -a -s '-screen 0 1024x768x24' \
    "$python" bench/window_under_load.py "$program" "$work/prog" "$work/out" "$work/src-$size_mb/Tree" \
    >"$work/round.txt" 2>"$work/round.err" || { cat "$work/round.err" >&2; exit 1; }
  values() { sed -n "s/^$1 //p" "$work/round.txt"; }
  # shellcheck disable=SC2046
  {
    is=$(median $(values idle_switch_ms)); ls=$(median $(values load_switch_ms))
    ip=$(p95 $(values idle_round_trip_ms)); lp=$(p95 $(values load_round_trip_ms))
    lm=$(median $(values load_round_trip_ms))
  }
  close=$(values close_ms); written=$(values written_before_close); left=$(values temporaries_left)
  differing=$(values differing_copies); whole=$(values whole_copies)
  over=$(awk -v a="$ls" -v b="$is" 'BEGIN { printf "%.1f", a - b }')
  idle_switch+=("$is"); load_switch+=("$ls"); extra+=("$over"); idle_p95+=("$ip")
  load_p95+=("$lp"); load_median+=("$lm"); closes+=("$close")
  printf 'round %d  switch idle %s ms, under the copy %s ms (%s), +%s ms  |  round trip p95 idle %s ms, under the copy %s ms (median %s)  |  close %s ms  |  written before the close %s of %s MB; %s whole copies, %s differing, %s temporary files left\n' \
    "$round" "$is" "$ls" "$(values load_switch_ms | tr '\n' ' ' | sed 's/ $//')" "$over" \
    "$ip" "$lp" "$lm" "$close" "$((written / 1048576))" "$((total / 1048576))" "$whole" "$differing" \
    "$left"
  if [ "$differing" != 0 ] || [ "$left" != 0 ]; then
    echo "round $round: the close left a file that is not whole" >&2
    exit 1
  fi
  if [ "$written" -ge "$total" ]; then
    echo "warning: the copy had ended before the close request; raise SIZE_MB" >&2
  fi
done
rm -rf "$work/out"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf 'page switch: idle median %s ms, under the copy median %s ms, over idle median +%s ms (rounds: %s)  target <= +400 ms\n' \
  "$(median "${idle_switch[@]}")" "$(median "${load_switch[@]}")" "$(median "${extra[@]}")" "${extra[*]}"
printf 'close request during the copy: median %s ms (rounds: %s)  target <= 1000 ms\n' \
  "$(median "${closes[@]}")" "${closes[*]}"
printf 'screen reader round trip under the copy: p95 median %s ms (rounds: %s), median %s ms; idle p95 %s ms  target p95 <= 50 ms\n' \
  "$(median "${load_p95[@]}")" "${load_p95[*]}" "$(median "${load_median[@]}")" "$(median "${idle_p95[@]}")"
