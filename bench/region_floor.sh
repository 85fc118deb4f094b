#!/usr/bin/env bash
# The command line's batch against the whole-file entropy floor, side by
# side in one run: for each set of frames, the CPU time (user + system) per
# file of `kelvarn-cli batch --jobs 1` against bench/jpeg_floor.c over the
# same files (read, start the float decode, skip every row but the last,
# which libjpeg-turbo entropy-decodes, read the last row and finish). Both
# run on all the files and on their first quarter in interleaved rounds
# (bench/further_files.py): the differences are the cost of the other three
# quarters alone, without either process's start-up, and the median of the
# rounds' ratios is taken, so that a busy spell of the machine falls on both
# sides. The batch decodes the search square about the centre (radius 80);
# with restart markers (one per MCU row, as camera programs write them) it
# starts at the square's rows. With CALLGRIND=1 the ratio of instruction
# counts (valgrind's callgrind, the same differences) is given beside.
#
#   bench/region_floor.sh [N]     (N noisy 1920x1080 frames, 4N smooth ones,
#                                  2N with restart markers, N/8 of 4000x3000;
#                                  RUNS rounds, default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-80}
source bench/common.sh
bench_build kelvarn-cli make_screenshots jpeg_floor
floor=$(realpath "$build/bench/jpeg_floor")
big=$((n / 8 > 4 ? n / 8 : 4))

# Instructions of one run of a command.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}
# The instructions of the batch over the further files against the floor's.
instruction_ratio() {
  local dir=$1 b a bq aq
  b=$(instructions "$cli" batch --jobs 1 "$dir")
  bq=$(instructions "$cli" batch --jobs 1 "$dir/quarter")
  # shellcheck disable=SC2046
  a=$(instructions "$floor" $(find "$dir" -maxdepth 1 -name '*.jpg' | sort))
  # shellcheck disable=SC2046
  aq=$(instructions "$floor" $(find "$dir/quarter" -name '*.jpg' | sort))
  awk -v b="$b" -v bq="$bq" -v a="$a" -v aq="$aq" 'BEGIN { printf "%.3f", (b - bq) / (a - aq) }'
}

callgrind=${CALLGRIND:+ instructions |}
echo "| frames | files | batch / floor (CPU) | batch, floor per file | goal |$callgrind"
echo "|---|---|---|---|---|${CALLGRIND:+---|}"
# row NAME COUNT GOAL [make_screenshots options]
row() {
  local name=$1 count=$2 goal=$3 dir out ratio verdict=met extra=""
  shift 3
  dir=$work/$(tr -c 'a-zA-Z0-9\n' '_' <<<"$name")
  mkdir -p "$dir/quarter"
  "$build/bench/make_screenshots" "$dir" "$count" "$@"
  find "$dir" -maxdepth 1 -name '*.jpg' | sort | awk -v q=$((count / 4)) 'NR <= q' |
    xargs -I{} ln {} "$dir/quarter/"
  out=$(python3 bench/further_files.py "${RUNS:-7}" "$dir" "$floor" "$cli batch --jobs 1")
  ratio=$(cut -f1 <<<"$out")
  [ -n "${CALLGRIND:-}" ] && extra=" $(instruction_ratio "$dir") |"
  awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }' || verdict="NOT met"
  echo "| $name | $count | $ratio | $(cut -f2 <<<"$out") ms, $(cut -f3 <<<"$out") ms |" \
    "≤ $goal ($verdict) |$extra"
}
row "1080p noisy 4:2:0" "$n" 0.72
# Smooth frames and restart markers cost little per file: more files keep
# the differences well above the kernel's granularity of CPU time.
row "1080p smooth" $((4 * n)) 0.80 --smooth
row "12 MP baseline" "$big" 0.62 --size 4000x3000
row "1080p restarts" $((2 * n)) 0.35 --restart 120
row "12 MP restarts" "$big" 0.15 --size 4000x3000 --restart 250
