#!/usr/bin/env bash
# The ThreadSanitizer job: builds everything but the window with clang and
# -fsanitize=thread in build-tsan/ (BUILD_DIR), and runs the threaded tests
# (those of kelvarn_test ... THREADED: the batch, the watch and the command
# line with several jobs, the image buffers shared between threads; ctest -L
# threaded). A race or a lock-order inversion ends the process that found it
# with its report on standard error, so the test fails. Deterministic: it
# explores nothing and times nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-2}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARN_TSAN=ON \
  -DKELVARN_BUILD_TESTS=ON -DKELVARN_BUILD_BENCH=OFF -DKELVARN_BUILD_GUI=OFF >/dev/null
# Everything (the install that a command-line test makes needs it all).
cmake --build "$build" -j"$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" -L threaded --output-on-failure -j"$jobs"
