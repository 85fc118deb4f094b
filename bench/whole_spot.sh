#!/usr/bin/env bash
# What the whole-spot measurement costs a batch: the instructions of
# `kelvarn-cli batch --jobs 1` over N synthetic 1920x1080 screenshots with a
# spot of radius R (over 100 pixels), counted by callgrind (repeatable on a
# busy machine), for a reference program and this build side by side.
#
#   REFERENCE=/path/to/an/older/kelvarn-cli bench/whole_spot.sh [N] [R]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-20}
radius=${2:-12}
source bench/common.sh
bench_build kelvarn-cli make_screenshots
reference=${REFERENCE:?set REFERENCE to the kelvarn-cli to compare with}
bench_shots "$n" --spot-radius "$radius"
count() {  # <program> -> instructions of the batch
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$1" batch --jobs 1 \
    "$work/shots" > /dev/null 2> "$work/callgrind.log"
  sed -n 's/^==[0-9]*== Collected : //p' "$work/callgrind.log"
}
ref=$(count "$reference")
ours=$(count "$cli")
echo "reference: $ref instructions"
echo "this build: $ours instructions"
awk -v a="$ref" -v b="$ours" 'BEGIN { printf "ratio: %.4f\n", b / a }'
