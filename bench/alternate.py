#!/usr/bin/env python3
"""CPU time of a command against a reference command, run in turns.

    bench/alternate.py RUNS 'REFERENCE COMMAND' 'COMMAND' ['COMMAND'...]

Each round runs the reference, then each command (after one round not
counted), and takes each run's CPU time (user + system, from the kernel's
own count for the process and its threads). A slow spell of the machine
then falls on both sides of a round alike; the median of the rounds' ratios
is printed for each command, with the mean CPU times. Output goes to
/dev/null; a command that fails stops the measurement.
"""
import os
import shlex
import statistics
import subprocess
import sys


def cpu_seconds(command):
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(shlex.split(command), stdout=null)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"alternate.py: failed: {command}")
    return usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    reference, commands = sys.argv[2], sys.argv[3:]
    for command in [reference] + commands:
        cpu_seconds(command)  # warm-up
    base, times = [], [[] for _ in commands]
    for _ in range(runs):
        base.append(cpu_seconds(reference))
        for i, command in enumerate(commands):
            times[i].append(cpu_seconds(command))
    for command, spent in zip(commands, times):
        ratio = statistics.median(t / b for t, b in zip(spent, base))
        print(f"{ratio:.3f}\t{statistics.mean(spent) * 1000:.1f} ms against "
              f"{statistics.mean(base) * 1000:.1f} ms\t{command}")


if __name__ == "__main__":
    main()
