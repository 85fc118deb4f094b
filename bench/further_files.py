#!/usr/bin/env python3
"""CPU time per further file of a command against a reference command.

    bench/further_files.py RUNS DIR 'REFERENCE' 'COMMAND'

DIR holds the files (*.jpg) and a folder DIR/quarter with the first quarter
of them. In each round the reference runs on the files of DIR and of
DIR/quarter (given after it, in name order), then the command (with the
folder as its last argument) on both; the difference of the two runs of
each is the CPU time of the other three quarters alone, without the
start-up of the process and its first files. Prints the median of the
rounds' ratios of those differences and each side's mean time per further
file (bench/alternate.py's CPU count: user + system).
"""
import glob
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from alternate import cpu_seconds  # noqa: E402


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    runs, folder, reference, command = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    quarter = os.path.join(folder, "quarter")
    names = {d: " ".join(sorted(glob.glob(os.path.join(d, "*.jpg")))) for d in (folder, quarter)}
    further = len(names[folder].split()) - len(names[quarter].split())
    if further <= 0:
        sys.exit("further_files.py: the quarter holds all the files")

    def both(run):
        return run(folder) - run(quarter)

    def ref(d):
        return cpu_seconds(f"{reference} {names[d]}")

    def cmd(d):
        return cpu_seconds(f"{command} {d}")

    both(ref), both(cmd)  # warm-up
    base, spent = [], []
    for _ in range(runs):
        base.append(both(ref))
        spent.append(both(cmd))
    ratio = statistics.median(t / b for t, b in zip(spent, base))
    print(f"{ratio:.3f}\t{statistics.mean(spent) / further * 1000:.3f}\t"
          f"{statistics.mean(base) / further * 1000:.3f}")


if __name__ == "__main__":
    main()
