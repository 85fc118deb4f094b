#!/usr/bin/env bash
# Whole-process cost of `kelvarn-cli watch` per file: `--existing` over
# 20,000 and 60,000 small pictures (hard links of one), timed to the last
# line, and the ratio of the two times (linear: about 3; the goal is at
# most 4). Then the resident memory of a watch without reports before and
# after 60,000 files renamed into its folder, 100 at a time (the goal:
# within 2 MB).
#
#   bench/watch_existing.sh [SMALL] [LARGE]     (build first: see README)
#   CLI=build/kelvarn-cli bench/watch_existing.sh   uses a program already built.
set -euo pipefail
cd "$(dirname "$0")/.."
small=${1:-20000}
large=${2:-60000}
source bench/common.sh
if [[ -n ${CLI:-} ]]; then
  cli=$(realpath "$CLI")
else
  bench_build kelvarn-cli
fi
python3 - "$cli" "$work" "$small" "$large" fuzz/corpus/jpeg/seeds/baseline420.jpg <<'EOS'
import os, subprocess, sys, time

cli, work, small, large, picture = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
with open(picture, "rb") as src:
    picture_bytes = src.read()

def folder(name, n):
    # Each folder links its own copy (a file takes at most 65,000 links).
    original = os.path.join(work, name + ".jpg")
    with open(original, "wb") as dst:
        dst.write(picture_bytes)
    path = os.path.join(work, name)
    os.mkdir(path)
    for i in range(n):
        os.link(original, os.path.join(path, f"f{i:06d}.jpg"))
    return path

def lines(watch, n):
    for _ in range(n):
        if not watch.stdout.readline():
            sys.exit("the watch ended early")

def existing(n):
    path = folder(f"existing{n}", n)
    start = time.monotonic()
    watch = subprocess.Popen([cli, "watch", "--jobs", "2", "--existing", path],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines(watch, n)
    seconds = time.monotonic() - start
    watch.send_signal(2)
    watch.wait()
    return seconds

def resident(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

a, b = existing(small), existing(large)
print(f"watch --existing: {small} files {a:.2f} s, {large} files {b:.2f} s, "
      f"ratio {b / a:.2f} for {large / small:g} times the files (goal: at most 4)")

aside = folder("aside", large)
watched = os.path.join(work, "watched")
os.mkdir(watched)
with open(os.path.join(watched, "first.jpg"), "wb") as first:
    first.write(picture_bytes)
watch = subprocess.Popen([cli, "watch", "--jobs", "2", "--existing", watched],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
lines(watch, 1)
before = resident(watch.pid)
# In steps of 100 files, each measured before the next step: what grows is
# what the watch keeps per file, not the names of a burst waiting their turn.
for step in range(0, large, 100):
    for i in range(step, min(large, step + 100)):
        name = f"f{i:06d}.jpg"
        os.rename(os.path.join(aside, name), os.path.join(watched, name))
    lines(watch, min(large, step + 100) - step)
after = resident(watch.pid)
watch.send_signal(2)
watch.wait()
print(f"watch without reports: resident {before} kB at the start, {after} kB after {large} files, "
      f"{(after - before) / 1024:+.2f} MB (goal: within 2 MB)")
EOS
