#!/usr/bin/env bash
# The copy run against `cp -r`: a tree of 2,000 files of mixed sizes (about 400 MB) and one 1 GB
# file, copied into 4 fresh user folders by each, in alternating rounds. Prints the times, the
# ratio of each round and their median (target: at most 1.15), and the peak memory of both. The
# two sides of a round run back to back, so that load from elsewhere on the machine falls on both.
#   bench/copy_run.sh            6 rounds in build/bench-copy (must lie on a real disk, not tmpfs)
#   ROUNDS=5 BENCH_DIR=/data/x bench/copy_run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-6}
work=${BENCH_DIR:-$PWD/build/bench-copy}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_copyrun >/dev/null
driver=$PWD/build/bench/bench_copyrun

mkdir -p "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then
  echo "warning: $work is on tmpfs; set BENCH_DIR to a folder on a real disk" >&2
fi
rm -rf "$work/out"

# The source, made once and kept for later runs: 2,000 files in 100 folders, two levels deep.
make_source() {
  rm -rf "$work/src"
  mkdir -p "$work/src"
  echo "making the source tree in $work/src ..."
  python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
# Mostly small files, some medium, a few large, scaled to 400 MB in all.
sizes = []
for _ in range(2000):
    r = rng.random()
    if r < 0.70: sizes.append(rng.randint(512, 64 * 1024))
    elif r < 0.95: sizes.append(rng.randint(64 * 1024, 1024 * 1024))
    else: sizes.append(rng.randint(1024 * 1024, 16 * 1024 * 1024))
scale = 400 * 1024 * 1024 / sum(sizes)
block = os.urandom(32 * 1024 * 1024)
for i, size in enumerate(sizes):
    size = max(1, int(size * scale))
    folder = os.path.join(root, "Tree", f"group{i % 20:02d}", f"part{i % 5}")
    os.makedirs(folder, exist_ok=True)
    start = rng.randint(0, len(block) - 1)
    data = block[start:start + size] if start + size <= len(block) else block[:size]
    with open(os.path.join(folder, f"file{i:04d}.bin"), "wb") as f:
        f.write(data)
with open(os.path.join(root, "big.bin"), "wb") as f:
    for _ in range(32):
        f.write(os.urandom(32 * 1024 * 1024))
PY
  touch "$work/src/complete"
}
[ -e "$work/src/complete" ] || make_source
echo "source: $(find "$work/src/Tree" -type f | wc -l) files, $(du -sm "$work/src/Tree" | cut -f1) MB in the tree, $(du -sm "$work/src/big.bin" | cut -f1) MB big file"
sync

# Runs one side into its 4 fresh folders; prints "wall-seconds peak-KB cpu-seconds sync-seconds",
# the last being how long the data then took to reach the disk. Each side starts from the same
# state: the source in the page cache, no earlier copies, their deletion already on disk. (Copies
# left in the cache make the next writer reclaim memory, which costs it several times the time.)
run_side() {
  local side=$1 out=$work/out/$1 measured sync_start
  rm -rf "$work/out"; sync
  mkdir -p "$out"/user{1,2,3,4}
  if [ "$side" = cp ]; then
    measured=$( { /usr/bin/time -f '%e %M %U %S' bash -c '
        for u in "$0"/user1 "$0"/user2 "$0"/user3 "$0"/user4; do
          cp -r "$1/Tree" "$1/big.bin" "$u/"
        done' "$out" "$work/src" ; } 2>&1 )
  else
    measured=$( { /usr/bin/time -f '%e %M %U %S' "$driver" "$out"/user1/ "$out"/user2/ \
        "$out"/user3/ "$out"/user4/ -- "$work/src/Tree/" "$work/src/big.bin" ; } 2>&1 )
  fi
  sync_start=$(date +%s.%N)
  sync
  echo "$measured" | tail -n 1 | awk -v s="$sync_start" -v e="$(date +%s.%N)" \
    '{ printf "%s %s %.2f %.2f\n", $1, $2, $3 + $4, e - s }'
  # Every user folder must hold the whole source.
  for u in "$out"/user{1,2,3,4}; do
    if ! diff -rq "$work/src/Tree" "$u/Tree" >/dev/null || ! cmp -s "$work/src/big.bin" "$u/big.bin"; then
      echo "$side: $u differs from the source" >&2
      exit 1
    fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

cp_times=(); rx_times=(); ratios=(); disk_ratios=(); cpu_ratios=(); cp_peak=0; rx_peak=0
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="cp rx"; else order="rx cp"; fi
  declare -A wall=() cpu=() disk=()
  for side in $order; do
    run_side "$side" > "$work/side.txt"
    read -r seconds peak cpu_seconds sync_seconds < "$work/side.txt"
    wall[$side]=$seconds; cpu[$side]=$cpu_seconds
    disk[$side]=$(awk -v a="$seconds" -v b="$sync_seconds" 'BEGIN { printf "%.2f", a + b }')
    if [ "$side" = cp ]; then cp_times+=("$seconds"); [ "$peak" -gt "$cp_peak" ] && cp_peak=$peak
    else rx_times+=("$seconds"); [ "$peak" -gt "$rx_peak" ] && rx_peak=$peak; fi
    echo "round $round: $side ${seconds} s (cpu ${cpu_seconds} s, on disk after ${disk[$side]} s), peak ${peak} KB"
  done
  ratios+=("$(ratio "${wall[rx]}" "${wall[cp]}")")
  disk_ratios+=("$(ratio "${disk[rx]}" "${disk[cp]}")")
  cpu_ratios+=("$(ratio "${cpu[rx]}" "${cpu[cp]}")")
  echo "round $round: ratio ${ratios[-1]} (on disk ${disk_ratios[-1]}, cpu ${cpu_ratios[-1]})"
done

# Peak memory of the copy run for a 1 MB file against the 1 GB file, one user folder each.
rm -rf "$work/out"; mkdir -p "$work/out/rx/user1" "$work/out/rx/user2"
head -c 1048576 "$work/src/big.bin" > "$work/src/small.bin"
small_peak=$( { /usr/bin/time -f '%M' "$driver" "$work/out/rx/user1/" -- "$work/src/small.bin" ; } 2>&1 | tail -n 1)
big_peak=$( { /usr/bin/time -f '%M' "$driver" "$work/out/rx/user2/" -- "$work/src/big.bin" ; } 2>&1 | tail -n 1)

cp_median=$(median "${cp_times[@]}")
rx_median=$(median "${rx_times[@]}")
echo
echo "cp -r:    median ${cp_median} s over $rounds rounds (${cp_times[*]}), peak ${cp_peak} KB"
echo "copy run: median ${rx_median} s over $rounds rounds (${rx_times[*]}), peak ${rx_peak} KB"
echo "ratio copy run / cp -r: median $(median "${ratios[@]}") of the rounds (${ratios[*]}) (target <= 1.15)"
echo "  until the data is on disk: median $(median "${disk_ratios[@]}"); cpu time: median $(median "${cpu_ratios[@]}")"
echo "copy run peak memory: ${small_peak} KB for a 1 MB file, ${big_peak} KB for the 1 GB file"
rm -rf "$work/out"
