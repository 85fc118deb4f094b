#!/usr/bin/env bash
# The search over a whole large picture, side by side in one run: CPU of
# `kelvarn-cli find --radius 99999` on a generated 8000 x 6000 (48 MP) JPEG
# against its floor, bench/whole_search_floor.cpp (the same file decoded
# whole with the program's settings, and the colour test on every pixel),
# in interleaved rounds (bench/alternate.py: the median of the per-round
# ratios). With REFERENCE set, another kelvarn-cli is measured beside.
#
#   [REFERENCE=/path/to/kelvarn-cli] bench/whole_search.sh [ROUNDS]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
source bench/common.sh
bench_build kelvarn-cli make_big_pictures whole_search_floor
picture="$work/whole48.jpg"
"$build/bench/make_big_pictures" jpeg "$picture" 8000 6000
commands=("$cli find --radius 99999 $picture")
if [[ -n ${REFERENCE:-} ]]; then commands+=("$REFERENCE find --radius 99999 $picture"); fi
echo "ratio	CPU (mean)	command, against the floor (full decode and colour test)"
python3 bench/alternate.py "$rounds" "$build/bench/whole_search_floor $picture" "${commands[@]}"
