#!/usr/bin/env bash
# Whole-process latency of `kelvarn-cli watch`: N synthetic 1920x1080
# screenshots (default 100) are written one by one, RATE per second (default
# 5), into a watched folder; the time from each file's close to its line on
# the watch's standard output is taken with the monotonic clock of one
# process that does both. Prints the median, 90th percentile and largest
# latency; the goal is a median of at most 20 ms without settling (the
# default settle time, 200 ms, adds itself to every file's latency).
#
#   bench/watch_latency.sh [N] [RATE]      (build first: see README)
#   WATCH_ARGS="--settle 0" bench/watch_latency.sh   (each file measured at its close)
#   WATCH_ARGS="--html /tmp/live.html --json /tmp/live.json" bench/watch_latency.sh   (with the reports)
#   CLI=build/kelvarn-cli SCREENSHOTS=build/bench/make_screenshots bench/watch_latency.sh
#     uses programs already built instead of building its own.
#   PRELOAD=60000 WATCH_ARGS="--html /tmp/live.html" bench/watch_latency.sh 200 20
#     measures with 60,000 small files on the page already (--existing over
#     hard links of one picture, measured before the timed files come; the
#     goal there: a 90th percentile of at most 20 ms).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100}
rate=${2:-5}
source bench/common.sh
if [[ -n ${CLI:-} ]]; then
  cli=$(realpath "$CLI")
  mkdir -p "$work/shots"
  "${SCREENSHOTS:?set SCREENSHOTS with CLI}" "$work/shots" "$n"
else
  bench_build kelvarn-cli make_screenshots
  bench_shots "$n"
fi
mkdir -p "$work/watched"
python3 - "$cli" "$work/shots" "$work/watched" "$rate" "${PRELOAD:-0}" <<'EOS'
import os, statistics, subprocess, sys, threading, time

cli, shots, watched, rate = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
preload = int(sys.argv[5])
names = sorted(f for f in os.listdir(shots) if f.lower().endswith(".jpg"))
data = [open(os.path.join(shots, f), "rb").read() for f in names]
closed = {}
extra = os.environ.get("WATCH_ARGS", "").split()
if preload:
    # Small files already there, 60,000 links at most to one file.
    for i in range(preload):
        if i % 60000 == 0:
            source = os.path.join(watched, f"pre{i:07d}.jpg")
            with open("fuzz/corpus/jpeg/seeds/baseline420.jpg", "rb") as src, open(source, "wb") as dst:
                dst.write(src.read())
        else:
            os.link(source, os.path.join(watched, f"pre{i:07d}.jpg"))
    extra.append("--existing")
watch = subprocess.Popen([cli, "watch", "--jobs", "1", *extra, watched], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
for _ in range(preload):
    if not watch.stdout.readline():
        sys.exit("the watch ended early")
time.sleep(0.5)  # the watch sets itself up (a benchmark, not a test)

def write():
    start = time.monotonic()
    for i, (name, content) in enumerate(zip(names, data)):
        time.sleep(max(0.0, start + i / rate - time.monotonic()))
        fd = os.open(os.path.join(watched, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        half = len(content) // 2
        os.write(fd, content[:half])
        os.write(fd, content[half:])
        os.close(fd)
        closed[name] = time.monotonic()

writer = threading.Thread(target=write)
writer.start()
arrived = {}
for _ in names:
    line = watch.stdout.readline()
    now = time.monotonic()
    if not line:
        sys.exit("the watch ended early")
    arrived[line.split()[0].decode()] = now
writer.join()
latency = [(arrived[name] - closed[name]) * 1000 for name in names]
watch.send_signal(2)
watch.wait()
latency.sort()
on = f" after {preload} files" if preload else ""
print(f"{len(latency)} files at {rate:g}/s{on}: close to line median {statistics.median(latency):.1f} ms, "
      f"90th percentile {latency[int(len(latency) * 0.9) - 1]:.1f} ms, largest {latency[-1]:.1f} ms "
      f"(goal with --settle 0: median <= 20 ms; 90th percentile <= 20 ms with a page of "
      f"60,000 files)")
EOS
