#!/usr/bin/env bash
# Whole-process benchmark of the HTML report: generates N synthetic 1920x1080
# screenshots and times, side by side in one hyperfine run, `kelvarn-cli
# batch` without and with `--html` (1 and 2 jobs); prints the ratio of the
# mean times, the report's size per file (and what 10,000 files would make),
# and the peak memory with and without the report for N/4 and N files (it
# must not grow with the number of thumbnails).
#
#   bench/html.sh [N] [--progressive]      (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
shift || true
source bench/common.sh
bench_build kelvarn-cli make_screenshots
bench_shots "$n" "$@"
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  -n "batch --jobs 1" "$cli batch --jobs 1 $work/shots" \
  -n "batch --jobs 1 --html" "$cli batch --jobs 1 --html $work/report.html $work/shots" \
  -n "batch --jobs 2" "$cli batch --jobs 2 $work/shots" \
  -n "batch --jobs 2 --html" "$cli batch --jobs 2 --html $work/report.html $work/shots" \
  >/dev/null
jq -r '.results | map({(.command): .mean}) | add |
  "time ratio, --html against none: jobs 1 \(.["batch --jobs 1 --html"] / .["batch --jobs 1"] * 1000 | round / 1000)" +
  " (\(.["batch --jobs 1 --html"] * 1000 | round) ms against \(.["batch --jobs 1"] * 1000 | round) ms)," +
  " jobs 2 \(.["batch --jobs 2 --html"] / .["batch --jobs 2"] * 1000 | round / 1000)" +
  " (\(.["batch --jobs 2 --html"] * 1000 | round) ms against \(.["batch --jobs 2"] * 1000 | round) ms)"' \
  "$work/times.json"
size=$(stat -c %s "$work/report.html")
awk -v s="$size" -v n="$n" 'BEGIN {
  printf "report: %d bytes for %d files, %.0f bytes per file; 10,000 files: about %.1f MB\n",
    s, n, s / n, s / n * 10000 / 1e6 }'
# Peak memory must not grow with the number of files: a quarter of them too.
bench_quarter "$n"
for dir in quarter shots; do
  count=$(find "$work/$dir" -name '*.jpg' | wc -l)
  for html in "" "--html $work/report.html"; do
    /usr/bin/time -f "$count files, jobs 2${html:+ --html}: peak memory %M KiB" "$cli" batch \
      --jobs 2 $html "$work/$dir" >/dev/null
  done
done
