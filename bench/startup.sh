#!/usr/bin/env bash
# Start-up cost of the command line: `kelvarn-cli find` on a 1 x 1 JPEG and
# `kelvarn-cli --version` against `djpeg` on the same file (goal: find at
# most 1.5 times djpeg's CPU), in interleaved rounds (bench/alternate.py:
# the median of the rounds' ratios); then each one's instruction count
# under callgrind, dynamic loader included, and its symbol relocations.
#
#   bench/startup.sh [ROUNDS]                    (build first: see README)
#   CLI=build/kelvarn-cli bench/startup.sh       uses a program already built.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
source bench/common.sh
if [[ -n ${CLI:-} ]]; then
  cli=$(realpath "$CLI")
else
  bench_build kelvarn-cli
fi
printf 'P6\n1 1\n255\n\240\000\377' | cjpeg >"$work/one.jpg"
djpeg="djpeg -outfile /dev/null $work/one.jpg"
echo "CPU against djpeg, median of $rounds rounds:"
python3 bench/alternate.py "$rounds" "$djpeg" "$cli find $work/one.jpg" "$cli --version"
echo "Instructions (callgrind) and symbol relocations (ld.so):"
for command in "$djpeg" "$cli find $work/one.jpg" "$cli --version"; do
  # shellcheck disable=SC2086 # the commands are word lists
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $command 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p')
  # shellcheck disable=SC2086
  relocations=$(LD_DEBUG=statistics $command 2>&1 >/dev/null |
    sed -n 's/.*final number of relocations: //p')
  printf '%10s %6s  %s\n' "$instructions" "$relocations" "$command"
done
