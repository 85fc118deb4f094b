#!/usr/bin/env bash
# Holds fuzzed inputs to the caps a user sees: replays each input alone with
# the ordinary build's replay_<kind> (no sanitizers) and lists those that
# take more than half a second of CPU or 256 MB of memory, or fail the
# harness's contract, as "CPU-SECONDS PEAK-MB STATUS FILE".
#
#   fuzz/cost.sh KIND FILE|DIR...
#
# BUILD (default build) is the ordinary build; ALL=1 lists every input.
set -euo pipefail
kind=$1
shift
replay=${BUILD:-build}/fuzz/replay_$kind
export QT_QPA_PLATFORM=offscreen
times=$(mktemp)
trap 'rm -f "$times"' EXIT
find "$@" -type f ! -name '*.message' | sort | while read -r input; do
  status=0
  /usr/bin/time -o "$times" -f '%U %S %M' "$replay" "$input" >/dev/null 2>&1 || status=$?
  read -r user system peak_kb <"$times"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  if [ -n "${ALL:-}" ] || [ "$status" -ne 0 ] || [ "$peak_kb" -gt 262144 ] ||
    awk -v c="$cpu" 'BEGIN { exit !(c > 0.5) }'; then
    echo "$cpu $((peak_kb / 1024)) $status $input"
  fi
done
