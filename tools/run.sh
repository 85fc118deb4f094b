#!/usr/bin/env bash
# Installs what is missing, builds Kelvarn in Release and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target kelvarn kelvarn-cli
exec ./build/kelvarn
