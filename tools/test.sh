#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# ordinary build with the whole suite (window tests offscreen, end-to-end
# tests in a virtual X server, the replay of the fuzzing regression corpus),
# the suite again as a normal user when run as root, the Debian package
# built, unpacked, run and given to lintian, and built again elsewhere to the
# same bytes, the static analysis of src/, the ThreadSanitizer build with the
# threaded tests, then the sanitizer build with the suite again. Only
# deterministic checks: nothing here explores or depends on timing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVARN_BUILD_TESTS=ON -DKELVARN_BUILD_GUI=ON \
  -DKELVARN_BUILD_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
bash tools/test-as-user.sh build
bash tests/package/check_package.sh build/kelvarn-cli
bash tests/package/reproducible.sh build-package/package/kelvarn_*.deb
bash tools/static-analysis.sh
bash tools/tsan.sh
bash fuzz/ci.sh
