#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# ordinary build with the whole suite (window tests offscreen, end-to-end
# tests in a virtual X server, the replay of the fuzzing regression corpus),
# the Debian package built, unpacked, run and given to lintian, then the
# sanitizer build with the suite again. Only deterministic checks:
# nothing here explores or depends on timing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVARN_BUILD_TESTS=ON -DKELVARN_BUILD_GUI=ON \
  -DKELVARN_BUILD_BENCH=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
bash tests/package/check_package.sh build/kelvarn-cli
bash fuzz/ci.sh
