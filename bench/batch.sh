#!/usr/bin/env bash
# Whole-process benchmark of the command-line batch: generates N synthetic
# 1920x1080 screenshots and times, side by side, `kelvarn-cli batch` with 1
# and 2 jobs against a `djpeg -dct float` loop over the same files; then the
# peak memory of the batch for N/4 and N files.
#
#   bench/batch.sh [N] [--progressive]      (build first: see README)
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-200}
shift || true
source bench/common.sh
bench_build kelvarn-cli make_screenshots
bench_shots "$n" "$@"
cat > "$work/djpeg-loop.sh" <<EOS
for f in "$work"/shots/*.jpg; do djpeg -dct float -outfile /dev/null "\$f"; done
EOS
hyperfine --warmup 1 --runs ${RUNS:-3} --export-markdown "$work/result.md" \
  -n "djpeg -dct float loop" "bash $work/djpeg-loop.sh" \
  -n "kelvarn-cli batch --jobs 1" "$cli batch --jobs 1 $work/shots" \
  -n "kelvarn-cli batch --jobs 2" "$cli batch --jobs 2 $work/shots"
cat "$work/result.md"
# Peak memory must not grow with the number of files: a quarter of them too.
bench_quarter "$n"
for dir in quarter shots; do
  count=$(find "$work/$dir" -name '*.jpg' | wc -l)
  for jobs in 1 2; do
    /usr/bin/time -f "$count files, jobs $jobs: peak memory %M KiB" "$cli" batch --jobs $jobs \
      "$work/$dir" >/dev/null
  done
done
