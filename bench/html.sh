#!/usr/bin/env bash
# Whole-process benchmark of the HTML and JSON reports: generates N synthetic
# 1920x1080 screenshots, noisy and smooth, and times, side by side in one
# hyperfine run for each kind, `kelvarn-cli batch` without and with
# `--html --json` (1 and 2 jobs); prints the ratios of the mean CPU times
# (user + system) and of the wall times, the report's size per file (and what
# 10,000 files would make), and the peak memory with and without the report
# for N/4 and N files (it must not grow with the number of thumbnails).
# Then the same ratios again from runs in turns (bench/alternate.py), which a
# busy or drifting machine upsets less than runs one command after another.
#
#   bench/html.sh [N] [make_screenshots options...]      (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
shift || true
source bench/common.sh
bench_build kelvarn-cli make_screenshots
for kind in noisy smooth; do
  rm -rf "$work/shots" "$work/quarter"
  echo "== $kind frames"
  if [ "$kind" = smooth ]; then bench_shots "$n" --smooth "$@"; else bench_shots "$n" "$@"; fi
  reports="--html $work/report.html --json $work/report.json"
  hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
    -n "jobs 1" "$cli batch --jobs 1 $work/shots" \
    -n "jobs 1 reports" "$cli batch --jobs 1 $reports $work/shots" \
    -n "jobs 2" "$cli batch --jobs 2 $work/shots" \
    -n "jobs 2 reports" "$cli batch --jobs 2 $reports $work/shots" \
    >/dev/null
  jq -r '.results | map({(.command): {cpu: (.user + .system), wall: .mean}}) | add |
    def r(a; b): (a / b * 1000 | round / 1000);
    "CPU time ratio, --html --json against none: jobs 1 \(r(.["jobs 1 reports"].cpu; .["jobs 1"].cpu))" +
    " (\(.["jobs 1 reports"].cpu * 1000 | round) ms against \(.["jobs 1"].cpu * 1000 | round) ms)," +
    " jobs 2 \(r(.["jobs 2 reports"].cpu; .["jobs 2"].cpu))" +
    " (\(.["jobs 2 reports"].cpu * 1000 | round) ms against \(.["jobs 2"].cpu * 1000 | round) ms)\n" +
    "wall time ratio: jobs 1 \(r(.["jobs 1 reports"].wall; .["jobs 1"].wall)), jobs 2 \(r(.["jobs 2 reports"].wall; .["jobs 2"].wall))"' \
    "$work/times.json"
  # The same in turns (bench/alternate.py): each round runs the batch without
  # and with the reports back to back, so that the machine's slow spells fall
  # on both; the median of the rounds' ratios.
  for jobs in 1 2; do
    python3 bench/alternate.py "${RUNS_ALTERNATE:-21}" "$cli batch --jobs $jobs $work/shots" \
      "$cli batch --jobs $jobs $reports $work/shots" |
      awk -F'\t' -v j="$jobs" '{ printf "in turns, jobs %d: CPU time ratio %s (%s)\n", j, $1, $2 }'
  done
  size=$(stat -c %s "$work/report.html")
  awk -v s="$size" -v n="$n" 'BEGIN {
    printf "report: %d bytes for %d files, %.0f bytes per file; 10,000 files: about %.1f MB\n",
      s, n, s / n, s / n * 10000 / 1e6 }'
done
# Peak memory must not grow with the number of files: a quarter of them too.
bench_quarter "$n"
for dir in quarter shots; do
  count=$(find "$work/$dir" -name '*.jpg' | wc -l)
  for html in "" "--html $work/report.html --json $work/report.json"; do
    /usr/bin/time -f "$count files, jobs 2${html:+ with the reports}: peak memory %M KiB" "$cli" batch \
      --jobs 2 $html "$work/$dir" >/dev/null
  done
done
