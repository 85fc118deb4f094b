#!/bin/bash
# The layer check must fail on a copy of src/ with one include that runs
# upward (a base file including the command line) and on one that forms a
# cycle between sibling folders, and pass on the untouched copy.
#
#   layers_planted.sh <src directory>
set -u
src=${1:?usage: layers_planted.sh <src directory>}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

plant() {  # <name> <file> <line>
  rm -rf "$scratch/src"
  cp -r "$src" "$scratch/src"
  printf '%s\n' "$3" >> "$scratch/src/$2"
  if bash "$here/layers.sh" "$scratch/src" > "$scratch/out" 2>&1; then
    echo "FAIL: $1 passed the layer check"
    return 1
  fi
  echo "ok: $1 refused: $(head -n1 "$scratch/out")"
}

failures=0
cp -r "$src" "$scratch/src"
bash "$here/layers.sh" "$scratch/src" > /dev/null || { echo "FAIL: the untouched copy"; failures=1; }
plant "base including the command line" base/errors.cpp '#include "app/cli/options.h"' || failures=1
plant "image including the report" image/work_image.cpp '#include "report/report.h"' || failures=1
plant "the window including the command line" app/window/main.cpp '#include "app/cli/output.h"' || failures=1
plant "Qt Widgets in the batch" batch/listing.cpp '#include <QWidget>' || failures=1
exit $failures
