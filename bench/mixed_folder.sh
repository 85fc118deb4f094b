#!/usr/bin/env bash
# Wall time of `kelvarn-cli batch` on a folder where one frame in 20 is a
# 12 MP picture (4000 x 3000) among 1920 x 1080 ones, against the same files
# named so that the big ones come first: a run must not wait on one big file
# while its other workers idle. Interleaved rounds (grouped, then mixed, at
# 4 and at 8 jobs); the medians of the times and of the rounds' ratios
# (goal: mixed at most 1.2 times grouped).
#
#   bench/mixed_folder.sh [FILES] [ROUNDS]      (build first: see README)
#   CLI=build/kelvarn-cli bench/mixed_folder.sh  uses a program already built.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-2000}
rounds=${2:-9}
source bench/common.sh
if [[ -n ${CLI:-} ]]; then
  cli=$(realpath "$CLI")
  shots=$(realpath "$(dirname "$CLI")/bench/make_screenshots")
else
  bench_build kelvarn-cli make_screenshots
  shots="$build/bench/make_screenshots"
fi
mkdir -p "$work/small" "$work/big" "$work/mixed" "$work/grouped"
"$shots" "$work/small" 19
"$shots" "$work/big" 1 --size 4000x3000
# Hard links of the 20 frames: file i is big when i % 20 == 19; in the
# grouped folder the big ones take the first names.
python3 - "$work" "$files" <<'EOS'
import os, sys
work, files = sys.argv[1], int(sys.argv[2])
small = sorted(os.listdir(os.path.join(work, "small")))
big = os.path.join(work, "big", "shot00000.jpg")
frames = [big if i % 20 == 19 else os.path.join(work, "small", small[i % 20]) for i in range(files)]
for i, frame in enumerate(frames):
    os.link(frame, os.path.join(work, "mixed", f"f{i:05d}.jpg"))
grouped = [f for f in frames if f == big] + [f for f in frames if f != big]
for i, frame in enumerate(grouped):
    os.link(frame, os.path.join(work, "grouped", f"f{i:05d}.jpg"))
EOS
python3 - "$cli" "$work" "$rounds" <<'EOS'
import os, statistics, subprocess, sys, time
cli, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def seconds(folder, jobs):
    start = time.monotonic()
    subprocess.run([cli, "batch", "--jobs", str(jobs), os.path.join(work, folder)],
                   stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - start

runs = {(folder, jobs): [] for folder in ("grouped", "mixed") for jobs in (4, 8)}
for jobs in (4, 8):
    seconds("grouped", jobs), seconds("mixed", jobs)  # warm-up
for _ in range(rounds):
    for jobs in (4, 8):
        for folder in ("grouped", "mixed"):
            runs[folder, jobs].append(seconds(folder, jobs))
print(f"{len(os.listdir(os.path.join(work, 'mixed'))) - 1} files, one in 20 of 4000x3000, "
      f"median of {rounds} interleaved rounds")
print("jobs  grouped s  mixed s  mixed/grouped (median of rounds)")
for jobs in (4, 8):
    g, m = runs["grouped", jobs], runs["mixed", jobs]
    ratio = statistics.median(b / a for a, b in zip(g, m))
    print(f"{jobs:4d}  {statistics.median(g):9.3f}  {statistics.median(m):7.3f}  {ratio:.2f}")
EOS
