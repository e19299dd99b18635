#!/usr/bin/env bash
# "Dateien kopieren" from the click, against cp doing the same copies in the same run.
#
# Our side is the real window (rx_click: TForm6 offscreen over its settings file, a mouse click on
# Button1, timed until the handler has returned); the peer is `cp -r` for folders and `cp` for
# files, the same copies one after the other. Three cases, one after the other, each with a round
# of cp that is not counted and then interleaved rounds (odd rounds cp first, even rounds the window
# first):
#   tree   a tree of 2,000 files (about 400 MB) into 3 user folders     target <= 1.0 x cp -r
#   big    one 1 GiB file into 3 user folders                           target <= 1.0 x cp
#   small  10,000 file entries of 1-8 KB into one user folder           target <= 1.5 x cp
#   small-warm  the same with a warm cache: no page cache dropped before either side, as when the
#          same files go to several users one after the other          target <= 1.5 x cp
# Both sides start from the same state: the user folders fresh and empty, the earlier copies
# deleted and the deletion synced, the page cache dropped (when run as root; not in small-warm),
# and the source read once right before, so that it is in the page cache for both. Neither side waits for its data to
# reach the disk. Prints per round both times and their ratio, then per case the medians, the window's peak
# memory (/usr/bin/time) and its longest gap between processed messages (see rx_click.cpp).
# Last, for the tree and the big file, a close request in the middle of a run (rx_click's timeout,
# CLOSE_AFTER seconds after the click): how long the window took to let go, and whether it left a
# temporary file or a copy that differs from its source (every file there must be whole).
#
#   bench/copy_run.sh                      3 rounds of every case in build/bench-copy
#   ROUNDS=5 CASES="tree small" CLOSE_CASES="" BENCH_DIR=/data/x bench/copy_run.sh
# BENCH_DIR must lie on a real disk, not on tmpfs. The sources are made once and kept there.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3}
cases=${CASES:-tree big small small-warm}
close_cases=${CLOSE_CASES-tree big}
close_after=${CLOSE_AFTER:-0.3}
work=${BENCH_DIR:-$PWD/build/bench-copy}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target rx_click >/dev/null
driver=$PWD/$build/bench/rx_click

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then
  echo "warning: $work is on tmpfs; set BENCH_DIR to a folder on a real disk" >&2
fi

make_sources() {
  rm -rf "$work/src"
  mkdir -p "$work/src"
  echo "making the sources in $work/src ..."
  python3 - "$work/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
block = os.urandom(32 * 1024 * 1024)
def write(path, size):
    start = rng.randint(0, len(block) - size) if size < len(block) else 0
    with open(path, "wb") as f:
        f.write(block[start:start + size])
# The tree: mostly small files, some medium, a few large, scaled to 400 MB, in 100 folders.
sizes = []
for _ in range(2000):
    r = rng.random()
    if r < 0.70: sizes.append(rng.randint(512, 64 * 1024))
    elif r < 0.95: sizes.append(rng.randint(64 * 1024, 1024 * 1024))
    else: sizes.append(rng.randint(1024 * 1024, 16 * 1024 * 1024))
scale = 400 * 1024 * 1024 / sum(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "Tree", f"group{i % 20:02d}", f"part{i % 5}")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, f"file{i:04d}.bin"), max(1, int(size * scale)))
# The big file.
with open(os.path.join(root, "big.bin"), "wb") as f:
    for _ in range(32):
        f.write(os.urandom(32 * 1024 * 1024))
# The small files, each a copy-list entry of its own.
os.makedirs(os.path.join(root, "small"))
for i in range(10000):
    write(os.path.join(root, "small", f"form{i:05d}.dat"), rng.randint(1024, 8192))
PY
  touch "$work/src/complete"
}
[ -e "$work/src/complete" ] || make_sources

# A Windows path of the host path (the whole host file system is drive Z:).
win() { printf 'Z:%s' "${1//\//\\}"; }

# The copies a case makes: small-warm makes those of small.
base_of() { echo "${1%-warm}"; }

# Settings file of each case beside a program file of its own; user folders end with "\".
write_settings() {
  local case=$1 users=$2 prog=$work/prog-$1 list="" u f
  mkdir -p "$prog"
  for u in $(seq 1 "$users"); do list+="$(win "$work/out/user$u")\\||"; done
  {
    printf '[UPath]\r\npath=%s\r\n[Copy]\r\nfile=' "$list"
    case $(base_of "$case") in
      tree) printf '%s\\||' "$(win "$work/src/Tree")" ;;
      big) printf '%s||' "$(win "$work/src/big.bin")" ;;
      small) for f in "$work"/src/small/*; do printf '%s||' "$(win "$f")"; done ;;
    esac
    printf '\r\n'
  } >"$prog/TKBackupqrn.ini"
}
users_of() { if [ "$(base_of "$1")" = small ]; then echo 1; else echo 3; fi; }
for c in $cases; do write_settings "$c" "$(users_of "$c")"; done

source_of() {
  case $(base_of "$1") in tree) echo "$work/src/Tree" ;; big) echo "$work/src/big.bin" ;; small) echo "$work/src/small" ;; esac
}

# Fresh user folders, earlier copies gone from the disk and the cache, the source read once.
prepare() {
  local case=$1 u
  rm -rf "$work/out"
  sync
  # What the side before left in the page cache would help or hinder the next one.
  if [ "$case" = "$(base_of "$case")" ] && [ -w /proc/sys/vm/drop_caches ]; then
    echo 3 >/proc/sys/vm/drop_caches
  fi
  for u in $(seq 1 "$(users_of "$case")"); do mkdir -p "$work/out/user$u"; done
  find "$(source_of "$case")" -type f -exec cat {} + >/dev/null
}

# Every user folder holds what the source holds.
check_copies() {
  local case=$1 side=$2 u
  for u in $(seq 1 "$(users_of "$case")"); do
    local ok=1
    case $(base_of "$case") in
      tree) diff -rq "$work/src/Tree" "$work/out/user$u/Tree" >/dev/null || ok=0 ;;
      big) cmp -s "$work/src/big.bin" "$work/out/user$u/big.bin" || ok=0 ;;
      small) diff -rq "$work/src/small" "$work/out/user$u" >/dev/null || ok=0 ;;
    esac
    if [ "$ok" = 0 ]; then
      echo "$case/$side: user$u differs from the source" >&2
      exit 1
    fi
  done
}

now() { date +%s.%N; }
seconds_since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }

# Prints "seconds" for cp, "seconds peak-KB gap-ms" for the window.
run_cp() {
  local case=$1 start u
  start=$(now)
  case $(base_of "$case") in
    tree) for u in 1 2 3; do cp -r "$work/src/Tree" "$work/out/user$u/"; done ;;
    big) for u in 1 2 3; do cp "$work/src/big.bin" "$work/out/user$u/"; done ;;
    small) cp "$work"/src/small/* "$work/out/user1/" ;;
  esac
  seconds_since "$start"
}
run_rx() {
  local case=$1 line peak
  line=$( { /usr/bin/time -f 'peak %M' "$driver" "$work/prog-$case/TKBackupqrn.ini" Button1 ; } \
            2>"$work/rx.err" ) || { cat "$work/rx.err" >&2; exit 1; }
  peak=$(awk '/^peak / { print $2 }' "$work/rx.err")
  awk -v p="$peak" '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
                      printf "%.3f %s %s\n", v["elapsed_ms"] / 1000, p, v["longest_gap_ms"] }' <<<"$line"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

declare -A cp_t rx_t ratios peaks gaps
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in $cases; do
  # The kernel paces writers by what it saw written last; a round of the same case, not counted,
  # sets that alike for every side that is counted.
  prepare "$c"
  run_cp "$c" >/dev/null
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="cp rx"; else order="rx cp"; fi
    for side in $order; do
      prepare "$c"
      if [ "$side" = cp ]; then
        cp_s=$(run_cp "$c")
      else
        rx_line=$(run_rx "$c")
        read -r rx_s peak gap <<<"$rx_line"
      fi
      check_copies "$c" "$side"
    done
    r=$(ratio "$rx_s" "$cp_s")
    cp_t[$c]+="$cp_s "; rx_t[$c]+="$rx_s "; ratios[$c]+="$r "; peaks[$c]+="$peak "; gaps[$c]+="$gap "
    printf 'round %d %-5s  cp %7.3f s  window %7.3f s  ratio %s  peak %s KB  longest gap %s ms\n' \
      "$round" "$c" "$cp_s" "$rx_s" "$r" "$peak" "$gap"
  done
done

# A close request part-way: the driver closes the window after close_after seconds and exits 3.
close_run() {
  local case=$1 line status=0 closed temporaries=0 differing=0 whole=0 f rel
  prepare "$case"
  line=$("$driver" "$work/prog-$case/TKBackupqrn.ini" Button1 "$close_after" 2>"$work/rx.err") \
    || status=$?
  if [ "$status" != 3 ]; then
    echo "close $case: the run ended before the close request (exit $status)" >&2
    cat "$work/rx.err" >&2
    return
  fi
  closed=$(sed -n 's/.*closed_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  while IFS= read -r -d '' f; do
    rel=${f#"$work/out/"}
    rel=${rel#*/}
    case ${f##*/} in
      .rx-*) temporaries=$((temporaries + 1)) ;;
      *) if cmp -s "$f" "$work/src/$rel"; then whole=$((whole + 1)); else differing=$((differing + 1)); fi ;;
    esac
  done < <(find "$work/out" -type f -print0)
  printf 'close %-5s after %s s: window let go %s ms after the request; %d whole copies, %d differing, %d temporary files left\n' \
    "$case" "$close_after" "$closed" "$whole" "$differing" "$temporaries"
}
for c in $close_cases; do close_run "$c"; done

rm -rf "$work/out"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
for c in $cases; do
  # shellcheck disable=SC2086
  printf '%-5s  cp median %.3f s, window median %.3f s, ratio median %s (rounds: %s), peak %s KB, longest gap %s ms\n' \
    "$c" "$(median ${cp_t[$c]})" "$(median ${rx_t[$c]})" "$(median ${ratios[$c]})" \
    "$(echo ${ratios[$c]})" "$(largest ${peaks[$c]})" "$(largest ${gaps[$c]})"
done
