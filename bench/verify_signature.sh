#!/usr/bin/env bash
# Times the code-signature check of a signed program of 512 MiB (or the size given in MiB) against
# `openssl dgst -sha256` over the same file, in the same run and with a warm page cache, and shows
# that the check's peak memory does not grow with the file: it also checks a 16 MiB file.
#   bench/verify_signature.sh [MiB]     target: ratio at most 1.2
# Uses the build in $RX_BUILD_DIR (default: build), building the driver if needed.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-512}
small_mib=16
rounds=3
build=${RX_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_verify >/dev/null
driver=$PWD/$build/bench/bench_verify
source bench/signed_program.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

publisher='Bench Publisher GmbH'
make_signing_keys . "$publisher"
make_signed_program "$driver" . big "$size_mib"
make_signed_program "$driver" . small "$small_mib"
cat big.exe > /dev/null  # warm the page cache for both tools alike

now_ns() { date +%s%N; }
best_verify=; best_dgst=; peak_big=
for _ in $(seq "$rounds"); do
  start=$(now_ns)
  openssl dgst -sha256 big.exe > /dev/null
  t=$(( $(now_ns) - start ))
  [ -z "$best_dgst" ] || [ "$t" -lt "$best_dgst" ] && best_dgst=$t

  start=$(now_ns)
  out=$("$driver" verify big.exe "$publisher" root.pem)
  t=$(( $(now_ns) - start ))
  if ! grep -qx accepted <<<"$out"; then echo "the check refused the benchmark file: $out" >&2; exit 1; fi
  [ -z "$best_verify" ] || [ "$t" -lt "$best_verify" ] && best_verify=$t
  peak_big=$(awk '/^peak_rss_kib/ {print $2}' <<<"$out")
done
out=$("$driver" verify small.exe "$publisher" root.pem)
grep -qx accepted <<<"$out" || { echo "the check refused the small file: $out" >&2; exit 1; }
peak_small=$(awk '/^peak_rss_kib/ {print $2}' <<<"$out")

awk -v v="$best_verify" -v d="$best_dgst" -v size="$size_mib" -v small="$small_mib" \
    -v pb="$peak_big" -v ps="$peak_small" -v rounds="$rounds" 'BEGIN {
  ratio = v / d
  printf "file: signed PE32+ of %d MiB (best of %d runs each, warm cache)\n", size, rounds
  printf "openssl dgst -sha256 : %8.3f s\n", d / 1e9
  printf "signature check      : %8.3f s\n", v / 1e9
  printf "ratio                : %8.3f (target <= 1.2) %s\n", ratio, (ratio <= 1.2 ? "MET" : "NOT MET")
  printf "peak memory of check : %d KiB for %d MiB, %d KiB for %d MiB\n", pb, size, ps, small
}'
