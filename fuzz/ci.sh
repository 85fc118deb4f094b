#!/usr/bin/env bash
# The sanitizer job: builds everything with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite under them, the replay
# of every reader's regression corpus (fuzz/corpus/) included. It explores
# nothing and times nothing, so the same code always gets the same verdict;
# exploring is fuzz/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVARN_FUZZ=ON -DKELVARN_BUILD_TESTS=ON -DKELVARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2
source fuzz/sanitizer-env.sh
# The end-to-end tests run in the ordinary build only.
ctest --test-dir "$build" --output-on-failure -j2 -E '^e2e'
