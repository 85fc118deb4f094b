#!/usr/bin/env bash
# Explores: runs each fuzzer for SECONDS (default 600) in turn, starting from
# the checked-in corpus fuzz/corpus/<kind>/, and prints each one's executions
# and findings. New inputs go to BUILD/fuzz-corpus/<kind>/ (fuzz/merge.sh
# minimises them back into fuzz/corpus/), findings to BUILD/fuzz-findings/,
# where a developer turns them into regression files. Never part of the tests.
#
#   fuzz/run.sh [SECONDS] [KIND...]      KIND: bmp ico jpeg tiff wmf emf text exif
#
# Each input may take FUZZ_MEMORY_MB (default 256) of memory and a second
# (libFuzzer counts whole seconds; fuzz/README.md says how the found inputs
# are then held to half a second in the ordinary build). Runs go in fork
# mode: an input beyond a cap is kept in the findings and fuzzing goes on.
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
# AddressSanitizer keeps 256 MB of freed memory in quarantine by default,
# which the memory cap would count.
export ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=16
memory=${FUZZ_MEMORY_MB:-256}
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
  found_before=$(find "$findings" -name "$kind-*" ! -name '*.log' | wc -l)
  "$build/fuzz/fuzz_$kind" "$grown/$kind" "fuzz/corpus/$kind" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb="$memory" -malloc_limit_mb="$memory" \
    -fork=1 -ignore_ooms=1 -ignore_timeouts=1 -ignore_crashes=1 \
    ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -print_final_stats=1 -artifact_prefix="$findings/$kind-" \
    >"$log" 2>&1 || true
  # Findings: the inputs kept beyond a cap or for a crash (crash-, oom-,
  # timeout-, slow-unit-).
  if [ "$(find "$findings" -name "$kind-*" ! -name '*.log' | wc -l)" -eq "$found_before" ]; then
    result=ok
  else
    result=FINDING
    failed=1
  fi
  runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  echo "fuzz_$kind: ${runs:-?} executions in $((SECONDS - start)) s: $result (log: $log)"
  if [ "$result" = FINDING ]; then tail -n 40 "$log"; fi
done
exit $failed
