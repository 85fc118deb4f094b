#!/usr/bin/env bash
# Minimises what exploring has grown (BUILD/fuzz-corpus/<kind>/) together with
# the checked-in minimised set into fuzz/corpus/<kind>/min/: the smallest set
# of inputs that keeps the coverage of both. The seeds (seeds/) and the
# regression files (regressions/) are kept as they are, and inputs they
# already hold are not repeated.
#
#   fuzz/merge.sh [KIND...]
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(bmp ico jpeg png tiff wmf emf text)
build=${BUILD_DIR:-build-asan}
source fuzz/sanitizer-env.sh
for kind in "${kinds[@]}"; do
  corpus="fuzz/corpus/$kind"
  mkdir -p "$corpus/seeds" "$corpus/regressions" "$corpus/min" "$build/fuzz-corpus/$kind"
  out=$(mktemp -d)
  # The seeds and regression files go in first, so that the minimised set
  # adds only what they do not cover.
  "$build/fuzz/fuzz_$kind" -merge=1 "$out" "$corpus/seeds" "$corpus/regressions" \
    "$corpus/min" "$build/fuzz-corpus/$kind" -rss_limit_mb=2048 -malloc_limit_mb=1536 \
    -timeout=10 >"$build/merge-$kind.log" 2>&1 || {
    tail -n 20 "$build/merge-$kind.log"
    exit 1
  }
  declare -A kept=()
  for f in "$corpus/seeds"/* "$corpus/regressions"/*; do
    [ -f "$f" ] && kept[$(sha1sum <"$f" | cut -c1-40)]=1
  done
  rm -f "$corpus/min"/*
  for f in "$out"/*; do
    [ -f "$f" ] || continue
    sum=$(sha1sum <"$f" | cut -c1-40)
    [ -n "${kept[$sum]:-}" ] || cp "$f" "$corpus/min/$sum"
  done
  unset kept
  rm -rf "$out"
  echo "$kind: $(ls "$corpus/min" | wc -l) minimised inputs," \
    "$(du -sk "$corpus" | cut -f1) KiB in $corpus"
done
