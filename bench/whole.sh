#!/usr/bin/env bash
# Whole-process benchmark, side by side in one run (hyperfine):
#  1. `kelvarn-cli find` on one 1920x1080 screenshot against `djpeg -dct float`
#     on the same file (start-up included);
#  2. `kelvarn-cli batch --jobs 1` over N screenshots against the bare floor
#     (bench/jpeg_floor.c: read, start the float decode, skip to the last row,
#     read it, finish) over the same files, and `--jobs 2`: once on noisy
#     frames, once on smooth ones (make_screenshots --smooth), and each again on
#     the first quarter of the files: the difference is the cost per further
#     file, without the start-up (the program loads more libraries than the
#     floor) and the first files.
# Prints hyperfine's tables, the CPU time per file of each (user + system,
# hyperfine's means), the ratios the speed goals are about, and the peak
# memory (`/usr/bin/time`).
#
#   bench/whole.sh [N]          (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-120}
source bench/common.sh
bench_build kelvarn-cli make_screenshots jpeg_floor
bench_shots "$n"
one=$(find "$work/shots" -name '*.jpg' | sort | head -n 1)
floor=$(realpath "$build/bench/jpeg_floor")
# CPU (user + system) of each command in a hyperfine JSON export, in ms,
# one "name cpu" line per command.
cpu_of() {
  awk -F'[:,]' '/"command"/ { gsub(/[" ]/, "", $2); name = $2 }
    /"user"/ { user = $2 } /"system"/ { printf "%s %.3f\n", name, (user + $2) * 1000 }' "$1"
}
echo "== one file: find against djpeg"
hyperfine -N --warmup 3 --runs ${RUNS:-30} --export-json "$work/one.json" \
  -n djpeg "djpeg -dct float -outfile /dev/null $one" \
  -n find "$cli find $one"
# The batch against the floor on noisy frames (those of step 1) and on
# smooth ones (soft bands, little entropy data per file).
bench_against_floor() {
  local kind=$1 dir=$2
  # The first quarter of the files too: the difference of the two runs is
  # the cost of the other three quarters alone, without the start-up and the
  # first files (libraries loaded, buffers first faulted in).
  local quarter="$dir-quarter"
  mkdir -p "$quarter"
  find "$dir" -name '*.jpg' | sort | awk -v q=$((n / 4)) 'NR <= q' | xargs -I{} ln {} "$quarter/"
  echo "== $n $kind files: batch against the floor"
  hyperfine -N --warmup 1 --runs ${RUNS_BATCH:-5} --export-json "$work/batch-$kind.json" \
    -n floor "$floor $(find "$dir" -name '*.jpg' | sort | tr '\n' ' ')" \
    -n jobs1 "$cli batch --jobs 1 $dir" \
    -n jobs2 "$cli batch --jobs 2 $dir" \
    -n floor-quarter "$floor $(find "$quarter" -name '*.jpg' | sort | tr '\n' ' ')" \
    -n jobs1-quarter "$cli batch --jobs 1 $quarter"
}
bench_against_floor noisy "$work/shots"
mkdir -p "$work/smooth"
"$build/bench/make_screenshots" "$work/smooth" "$n" --smooth
bench_against_floor smooth "$work/smooth"
echo "== CPU per file (user + system, whole process) and the goals' ratios"
cpu_of "$work/one.json" | awk '
  { cpu[$1] = $2 }
  END {
    printf "djpeg -dct float, 1 file      %8.2f ms\n", cpu["djpeg"]
    printf "kelvarn-cli find, 1 file      %8.2f ms   %.2fx djpeg (goal <= 1.0)\n", cpu["find"], cpu["find"] / cpu["djpeg"]
  }'
for kind in noisy smooth; do
  cpu_of "$work/batch-$kind.json" | awk -v n="$n" -v kind="$kind" '
    { cpu[$1] = $2 }
    END {
      printf "%s: floor, per file        %8.2f ms\n", kind, cpu["floor"] / n
      printf "%s: batch --jobs 1, per file %8.2f ms   %.2fx the floor (goal <= 1.15)\n", kind, cpu["jobs1"] / n, cpu["jobs1"] / cpu["floor"]
      printf "%s: batch --jobs 2, per file %8.2f ms\n", kind, cpu["jobs2"] / n
      rest = n - int(n / 4)
      f = (cpu["floor"] - cpu["floor-quarter"]) / rest
      b = (cpu["jobs1"] - cpu["jobs1-quarter"]) / rest
      printf "%s: each further file (the last %d against the first %d): floor %.3f ms, batch --jobs 1 %.3f ms, %.2fx (goal <= 1.15)\n", kind, rest, int(n / 4), f, b, b / f
    }'
  awk -F'[:,]' '/"command"/ { gsub(/[" ]/, "", $2); name = $2 } /"mean"/ { mean[name] = $2 }
    END { printf "batch --jobs 2 wall: %.2fx faster than --jobs 1 (goal >= 1.8)\n", mean["jobs1"] / mean["jobs2"] }' \
    "$work/batch-$kind.json"
done
echo "== peak memory (one run each)"
peak() {
  /usr/bin/time -f "%M" -o "$work/t" "${@:2}" >/dev/null
  printf "%-28s peak %d KiB\n" "$1" "$(cat "$work/t")"
}
peak "djpeg -dct float (1 file)" djpeg -dct float -outfile /dev/null "$one"
peak "kelvarn-cli find (1 file)" "$cli" find "$one"
peak "kelvarn-cli batch --jobs 1" "$cli" batch --jobs 1 "$work/shots"
peak "kelvarn-cli batch --jobs 2" "$cli" batch --jobs 2 "$work/shots"
