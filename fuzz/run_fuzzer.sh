#!/usr/bin/env bash
# Runs one fuzz target for a while on its seeds without touching the seed folder:
#   fuzz/run_fuzzer.sh <fuzzer binary> <seconds> <seed folder> [libFuzzer options...]
set -euo pipefail
binary=$1 seconds=$2 seeds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
"$binary" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$@" "$work/corpus" "$seeds"
