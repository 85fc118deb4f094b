#!/usr/bin/env bash
# Explores: runs each fuzzer for SECONDS (default 600) in turn, starting from
# the checked-in corpus fuzz/corpus/<kind>/, and prints each one's executions
# and findings. New inputs go to BUILD/fuzz-corpus/<kind>/ (fuzz/merge.sh
# minimises them back into fuzz/corpus/), findings to BUILD/fuzz-findings/,
# where a developer turns them into regression files. Never part of the tests.
#
#   fuzz/run.sh [SECONDS] [KIND...]      KIND: bmp ico jpeg tiff wmf emf text exif
#
# FUZZ_RUNS=N also ends each run after N executions; BUILD_DIR (default
# build-asan) is the sanitizer build the fuzzers come from.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(bmp ico jpeg png tiff wmf emf text exif)
build=${BUILD_DIR:-build-asan}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVARN_FUZZ=ON -DKELVARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${kinds[@]}") >/dev/null
source fuzz/sanitizer-env.sh
grown="$build/fuzz-corpus"
findings="$build/fuzz-findings"
mkdir -p "$findings"
failed=0
for kind in "${kinds[@]}"; do
  mkdir -p "$grown/$kind"
  dict=()
  [ -f "fuzz/dict/$kind.dict" ] && dict=(-dict="fuzz/dict/$kind.dict")
  log="$findings/$kind-$(date +%Y%m%d-%H%M%S).log"
  start=$SECONDS
  # The first corpus folder receives the new inputs; the checked-in one is
  # only read.
  if "$build/fuzz/fuzz_$kind" "$grown/$kind" "fuzz/corpus/$kind" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1536 \
      ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -print_final_stats=1 -artifact_prefix="$findings/$kind-" \
      >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    failed=1
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "fuzz_$kind: ${runs:-?} executions in $((SECONDS - start)) s: $result (log: $log)"
  if [ "$result" = FINDING ]; then tail -n 40 "$log"; fi
done
exit $failed
