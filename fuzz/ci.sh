#!/usr/bin/env bash
# The sanitizer job: builds everything with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each fuzzer for a short bounded time on its
# seed corpus, then the whole test suite. Any crash, leak, hang or
# unexpected message fails the job; what a fuzzer found is kept under
# build-asan/fuzz-findings/ for turning into a regression file.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
build=${BUILD_DIR:-build-asan}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVARN_FUZZ=ON -DKELVARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash fuzz/run.sh "$seconds" "$build"
# The suite under the sanitizers; the end-to-end tests run in the ordinary
# build only.
ctest --test-dir "$build" --output-on-failure -j2 -E '^e2e'

