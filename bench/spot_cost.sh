#!/usr/bin/env bash
# The CPU cost of the main spot's measures: `kelvarn-cli batch --report`
# with them against the same command built from BASE (default 9e5b220, the
# last commit before them), on noisy and on smooth 1920x1080 screenshots
# with spots of radius 5 and 20. The two run in interleaved rounds (their
# order alternating), each round's user + system CPU taken from the
# kernel's account of the finished child; the figure is the median of the
# rounds' ratios, which a machine busy with other work moves far less than
# a ratio of means.
#
#   bench/spot_cost.sh [N] [BASE]      (N files per set, default 100; ROUNDS, default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100}
base=${2:-9e5b220}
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
  python3 - "$name" "${ROUNDS:-9}" "$old" "$cli" "$dir" "$work" <<'EOS'
import os, resource, statistics, subprocess, sys
name, rounds, old, new, folder, work = sys.argv[1], int(sys.argv[2]), *sys.argv[3:]
def cpu(cli, csv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([cli, "batch", "--jobs", "1", "--report", csv, folder],
                   check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
cpu(old, f"{work}/before.csv"); cpu(new, f"{work}/after.csv")  # warm the cache
ratios, olds, news = [], [], []
for r in range(rounds):
    if r % 2 == 0:
        a = cpu(old, f"{work}/before.csv"); b = cpu(new, f"{work}/after.csv")
    else:
        b = cpu(new, f"{work}/after.csv"); a = cpu(old, f"{work}/before.csv")
    olds.append(a); news.append(b); ratios.append(b / a)
print(f"{name:<10} before {statistics.median(olds):.3f} s  main spot {statistics.median(news):.3f} s"
      f"  CPU ratio (median of {rounds} rounds) {statistics.median(ratios):.3f}"
      f"  [{min(ratios):.3f} .. {max(ratios):.3f}]")
EOS
done
