#!/usr/bin/env bash
# Whole-process benchmark, side by side in one run (hyperfine):
#  1. `kelvarn-cli find` on one 1920x1080 screenshot against `djpeg -dct float`
#     on the same file (start-up included);
#  2. `kelvarn-cli batch --jobs 1` over N screenshots against the bare floor
#     (bench/jpeg_floor.c: read, start the float decode, skip to the last row,
#     read it, finish) over the same files, and `--jobs 2`.
# Prints hyperfine's tables and the CPU time per file of each (user + system,
# from `/usr/bin/time`), and the peak memory.
#
#   bench/whole.sh [N]          (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-120}
source bench/common.sh
bench_build kelvarn-cli make_screenshots jpeg_floor
bench_shots "$n"
one=$(find "$work/shots" -name '*.jpg' | sort | head -n 1)
cli=$(realpath "$build/kelvarn-cli")
floor=$(realpath "$build/bench/jpeg_floor")
echo "== one file: find against djpeg"
hyperfine -N --warmup 3 --runs ${RUNS:-30} \
  -n "djpeg -dct float" "djpeg -dct float -outfile /dev/null $one" \
  -n "kelvarn-cli find" "$cli find $one"
echo "== $n files: batch against the floor"
hyperfine -N --warmup 1 --runs ${RUNS_BATCH:-5} \
  -n "floor (skip to the last row)" "$floor $(find "$work/shots" -name '*.jpg' | sort | tr '\n' ' ')" \
  -n "kelvarn-cli batch --jobs 1" "$cli batch --jobs 1 $work/shots" \
  -n "kelvarn-cli batch --jobs 2" "$cli batch --jobs 2 $work/shots"
echo "== CPU time per file and peak memory (one run each)"
cpu() {
  local label=$1 count=$2
  shift 2
  /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" >/dev/null
  read -r user sys peak <"$work/t"
  awk -v l="$label" -v u="$user" -v s="$sys" -v n="$count" -v m="$peak" \
    'BEGIN { printf "%-28s %7.2f ms CPU per file, peak %d KiB\n", l, (u + s) * 1000 / n, m }'
}
cpu "djpeg -dct float (1 file)" 1 djpeg -dct float -outfile /dev/null "$one"
cpu "kelvarn-cli find (1 file)" 1 "$cli" find "$one"
# shellcheck disable=SC2046
cpu "floor" "$n" "$floor" $(find "$work/shots" -name '*.jpg' | sort)
cpu "kelvarn-cli batch --jobs 1" "$n" "$cli" batch --jobs 1 "$work/shots"
cpu "kelvarn-cli batch --jobs 2" "$n" "$cli" batch --jobs 2 "$work/shots"
