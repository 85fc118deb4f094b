#!/usr/bin/env bash
# The window's start-up: the time from starting `kelvarn` to its first paint
# handled, against a plain Qt window with the same controls
# (bench/plain_window.cpp), both on Qt's offscreen platform, timed by
# bench/first_paint_probe.cpp loaded with LD_PRELOAD (goal: at most 1.15
# times the plain window). Interleaved rounds; the medians of the times (to
# the first paint, and the CPU until the process ends right after it) and
# of the rounds' ratios.
#
#   bench/first_paint.sh [ROUNDS]            (a build with the window and the benchmarks)
#   BUILD_DIR=build bench/first_paint.sh     uses that build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
build=$(realpath "${BUILD_DIR:-build}")
cmake --build "$build" -j2 --target kelvarn plain_window first_paint_probe >/dev/null
python3 - "$build/bench/libfirst_paint_probe.so" "$rounds" "$build/bench/plain_window" \
  "$build/kelvarn" <<'EOS'
import os, statistics, subprocess, sys, tempfile, time
probe, rounds, commands = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
out = os.path.join(tempfile.mkdtemp(), "painted")

def once(command):
    env = dict(os.environ, LD_PRELOAD=probe, FIRST_PAINT_OUT=out, QT_QPA_PLATFORM="offscreen")
    start = time.monotonic_ns()
    process = subprocess.Popen([command], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    with open(out) as f:
        painted = int(f.read())
    os.unlink(out)
    return (painted - start) / 1e6, (usage.ru_utime + usage.ru_stime) * 1e3

for command in commands:
    once(command)  # warm-up
runs = {command: [] for command in commands}
for _ in range(rounds):
    for command in commands:
        runs[command].append(once(command))
base = runs[commands[0]]
print(f"first paint, offscreen, median of {rounds} interleaved rounds")
print("to paint ms  CPU ms  ratio (paint, CPU)")
for command in commands:
    r = runs[command]
    paint = statistics.median(a[0] / b[0] for a, b in zip(r, base))
    cpu = statistics.median(a[1] / b[1] for a, b in zip(r, base))
    print(f"{statistics.median(x[0] for x in r):11.1f}  {statistics.median(x[1] for x in r):6.1f}"
          f"  {paint:.2f} {cpu:.2f}  {os.path.basename(command)}")
EOS
