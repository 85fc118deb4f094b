#!/usr/bin/env bash
# The CPU cost of the main spot's measures: `kelvarn-cli batch --report`
# with them against the same command built from BASE (default: the last
# commit of main, which has none of them), side by side in one hyperfine
# run, on noisy and on smooth 1920x1080 screenshots with spots of radius 5
# and 20; then the ratio of their user + system CPU.
#
#   bench/spot_cost.sh [N] [BASE]      (N files per set, default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100}
base=${2:-$(git merge-base HEAD main)}
source bench/common.sh
bench_build kelvarn-cli make_screenshots
git archive "$base" | tar -x -C "$work" --one-top-level=base
cmake -S "$work/base" -B "$work/base-build" -DCMAKE_BUILD_TYPE=Release -DKELVARN_BUILD_TESTS=OFF \
  -DKELVARN_BUILD_GUI=OFF >/dev/null
cmake --build "$work/base-build" -j2 --target kelvarn-cli >/dev/null
old=$work/base-build/kelvarn-cli
for set in "noisy 5:" "noisy 20:" "smooth 5:--smooth" "smooth 20:--smooth"; do
  name=${set%%:*}
  dir=$work/${name// /-}
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$build/bench/make_screenshots" "$dir" "$n" --spot-radius "${name#* }" ${set#*:} >/dev/null
  hyperfine --warmup 1 --runs ${RUNS:-5} --export-json "$work/r.json" \
    -n "$name: before" "$old batch --jobs 1 --report $work/before.csv $dir" \
    -n "$name: main spot" "$cli batch --jobs 1 --report $work/after.csv $dir" >/dev/null
  python3 - "$work/r.json" <<'EOS'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cpu = [x["user"] + x["system"] for x in r]
for x, c in zip(r, cpu):
    print(f"{x['command']:<22} wall {x['mean']:.3f} s  CPU {c:.3f} s")
print(f"{'':<22} CPU ratio {cpu[1] / cpu[0]:.3f}")
EOS
done
