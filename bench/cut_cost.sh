#!/usr/bin/env bash
# What cut JPEG files claiming 16384 x 16384 pixels cost the whole process in
# find, probe (a press near a corner, far from the search square) and batch:
# maximum resident memory and elapsed, user and system time from
# /usr/bin/time -v, for this checkout's build and, side by side, for the
# program at BASE (a commit, default main), built from a git archive of it.
# The goal is < 256 MB and < 0.5 s for each.
#
#   bash bench/cut_cost.sh        (BUILD_DIR, default build-bench; BASE=none
#                                  leaves the other program out)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build kelvarn-cli make_cut_files
"$build/bench/make_cut_files" "$work"

programs=("this=$cli")
base=${BASE:-main}
if [ "$base" != none ]; then
  mkdir -p "$work/base"
  git archive "$base" | tar -x -C "$work/base"
  (cd "$work/base" && BUILD_DIR="$work/base-build" bash -c \
    '. bench/common.sh; trap - EXIT; bench_build kelvarn-cli')
  programs+=("$base=$work/base-build/kelvarn-cli")
fi

# measure PROGRAM ARGS...: "rss_MB elapsed_s user_s system_s"
measure() {
  /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || true
  awk -F': ' '/Maximum resident/ {rss = $2 / 1024}
    /Elapsed/ {n = split($2, t, ":"); e = t[n] + (n > 1 ? 60 * t[n - 1] : 0)}
    /User time/ {u = $2} /System time/ {s = $2}
    END {printf "%7.1f %6.2f %6.2f %6.2f", rss, e, u, s}' "$work/time.txt"
}

printf '%-24s %-6s %-10s %7s %6s %6s %6s\n' file command program "RSS_MB" "elapsed" user system
for file in base-cut-1210-16384 gray-cut-704-16384 cmyk-cut-1210-16384 444-cut-1210-16384; do
  mkdir -p "$work/dir-$file"
  cp "$work/$file.jpg" "$work/dir-$file/"
  for command in find probe batch; do
    case $command in
      find) args=(find "$work/$file.jpg") ;;
      probe) args=(probe "$work/$file.jpg" 100 16000) ;;
      batch) args=(batch "$work/dir-$file") ;;
    esac
    for p in "${programs[@]}"; do
      printf '%-24s %-6s %-10s %s\n' "$file" "$command" "${p%%=*}" \
        "$(measure "${p#*=}" "${args[@]}")"
    done
  done
done
