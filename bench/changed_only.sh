#!/usr/bin/env bash
# A scheduled copy run that finds nothing changed: `rxupdater-cli copy --changed-only` against
# `rsync -a` doing the same no-op in the same run.
#
# A tree of 2,000 files (about 200 MB) into 3 user folders, copied once by each side beforehand.
# Then interleaved rounds (odd rounds rsync first, even rounds rxupdater-cli first), each side a
# whole process from its start: the time, and the bytes the process wrote (/proc/PID/io
# write_bytes, what reached the block layer on its behalf; a run that changes nothing should
# write nothing). Target: rxupdater-cli <= 1.0 x rsync, 0 bytes written.
#
#   bench/changed_only.sh                       3 rounds in build/bench-changed
#   ROUNDS=5 BENCH_DIR=/data/x bench/changed_only.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
work=${BENCH_DIR:-$PWD/build/bench-changed}
build=${BUILD_DIR:-build}

command -v rsync >/dev/null || { apt-get install -y -q rsync >/dev/null; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target rxupdater-cli >/dev/null
cli=$PWD/$build/cli/rxupdater-cli

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ ! -e "$work/src/complete" ]; then
  rm -rf "$work/src"
  mkdir -p "$work/src/Tree"
  python3 - "$work/src/Tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
block = os.urandom(8 * 1024 * 1024)
for i in range(2000):
    folder = os.path.join(root, f"group{i % 20:02d}", f"part{i % 5}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1024, 200 * 1024)
    start = rng.randint(0, len(block) - size)
    with open(os.path.join(folder, f"file{i:04d}.bin"), "wb") as f:
        f.write(block[start:start + size])
PY
  touch "$work/src/complete"
fi

win() { printf 'Z:%s' "${1//\//\\}"; }
rm -rf "$work/rx" "$work/rsync"
list=""
for u in 1 2 3; do
  mkdir -p "$work/rx/user$u" "$work/rsync/user$u"
  list+="$(win "$work/rx/user$u")\\||"
done
printf '[UPath]\r\npath=%s\r\n[Copy]\r\nfile=%s\\||\r\n' "$list" "$(win "$work/src/Tree")" \
  >"$work/TKBackupqrn.ini"

# The first copies, not counted: afterwards both sides have nothing to do.
"$cli" --settings "$work/TKBackupqrn.ini" copy >/dev/null
for u in 1 2 3; do rsync -a "$work/src/Tree" "$work/rsync/user$u/"; done
sync

now() { date +%s.%N; }
# Runs a command; prints "seconds bytes-written".
measure() {
  local start pid written=0 line
  start=$(now)
  "$@" >/dev/null 2>>"$work/stderr.log" &
  pid=$!
  # The counter is read while the process still exists: at its last moment, from its exit.
  while kill -0 "$pid" 2>/dev/null; do
    line=$(awk '/^write_bytes/ { print $2 }' "/proc/$pid/io" 2>/dev/null || true)
    [ -n "$line" ] && written=$line
    sleep 0.005
  done
  wait "$pid"
  awk -v s="$start" -v e="$(now)" -v w="$written" 'BEGIN { printf "%.3f %d\n", e - s, w }'
}
run_rsync() { for u in 1 2 3; do rsync -a "$work/src/Tree" "$work/rsync/user$u/"; done; }
# exec, so that the process measured is the program itself.
run_rx() { exec "$cli" --settings "$work/TKBackupqrn.ini" copy --changed-only; }

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
rsync_t="" rx_t="" ratios="" rx_written=""
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="rsync rx"; else order="rx rsync"; fi
  for side in $order; do
    if [ "$side" = rsync ]; then
      read -r rs rs_w < <(measure run_rsync)
    else
      read -r rx rx_w < <(measure run_rx)
    fi
  done
  r=$(awk -v a="$rx" -v b="$rs" 'BEGIN { printf "%.3f", a / b }')
  rsync_t+="$rs " rx_t+="$rx " ratios+="$r " rx_written+="$rx_w "
  printf 'round %d  rsync -a %6.3f s  rxupdater-cli --changed-only %6.3f s  ratio %s  written %s bytes\n' \
    "$round" "$rs" "$rx" "$r" "$rx_w"
done
diff -rq "$work/src/Tree" "$work/rx/user1/Tree" >/dev/null || { echo "user1 differs from the source" >&2; exit 1; }
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
printf 'no-op copy: rsync median %.3f s, rxupdater-cli median %.3f s, ratio median %s (rounds: %s), bytes written by rxupdater-cli: %s\n' \
  "$(median $rsync_t)" "$(median $rx_t)" "$(median $ratios)" "$(echo $ratios)" "$(echo $rx_written)"
