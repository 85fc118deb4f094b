# What the whole-process benchmarks share (sourced at the repository's top,
# after `set -euo pipefail`): a Release build without tests in $build
# (BUILD_DIR, default build-bench) and a scratch folder $work, removed at
# the end.
build=${BUILD_DIR:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bench_build TARGET...: builds the targets; $cli is the program's path.
bench_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVARN_BUILD_TESTS=OFF \
    -DKELVARN_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
  cli=$(realpath "$build/kelvarn-cli")
}

# bench_shots N [make_screenshots options]: N synthetic 1920x1080
# screenshots in $work/shots, and a line with their count and size.
bench_shots() {
  local n=$1
  shift
  mkdir -p "$work/shots"
  "$build/bench/make_screenshots" "$work/shots" "$n" "$@"
  echo "$n files, $(du -sh "$work/shots" | cut -f1)"
}

# bench_quarter N: the first quarter of the N screenshots, linked into
# $work/quarter (peak memory must not grow with the number of files).
bench_quarter() {
  local n=$1
  mkdir -p "$work/quarter"
  # awk reads to the end (head would leave sort to die of SIGPIPE, which
  # pipefail turns into the script's silent end).
  find "$work/shots" -name '*.jpg' | sort | awk -v q=$((n / 4 > 0 ? n / 4 : 1)) 'NR <= q' |
    xargs -I{} ln {} "$work/quarter/"
}
