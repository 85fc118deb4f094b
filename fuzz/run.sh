#!/usr/bin/env bash
# Runs every fuzzer for SECONDS (default 600) on its corpus, seeded by our own
# writers, and prints the executions and findings of each.
#
#   fuzz/run.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${2:-build-asan}
if [ ! -x "$build/fuzz/fuzz_text" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVARN_FUZZ=ON -DKELVARN_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j2
fi
corpus="$build/fuzz-corpus"
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$findings"
"$build/fuzz/make_seeds" "$corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
failed=0
for name in bmp ico jpeg tiff wmf emf text; do
  mkdir -p "$corpus/$name"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  log="$findings/$name.log"
  if "$build/fuzz/fuzz_$name" "$corpus/$name" "${dict[@]}" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1536 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    failed=1
  fi
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "fuzz_$name: ${runs:-?} executions in ${seconds}s: $result"
  if [ "$result" = FAILED ]; then tail -n 40 "$log"; fi
done
exit $failed
