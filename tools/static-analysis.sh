#!/usr/bin/env bash
# The static analysis of src/: clang-tidy with the checks named in
# .clang-tidy, and cppcheck (warnings, performance, portability), over the
# compile commands of a build. Fails on any finding; a finding that is right
# as written is suppressed where it stands, with the reason
# (NOLINTNEXTLINE(check): ..., // cppcheck-suppress id ; ...).
#
#   tools/static-analysis.sh        in build/ (BUILD_DIR), configured and
#                                   built first when needed; JOBS=2 at once
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-2}
# The window's generated sources (moc) must exist for clang-tidy to read
# its files: the build makes them.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
src=$(pwd)/src/
# The compile commands of src/ alone (not the tests, fuzzers or moc files).
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
jq --arg src "$src" '[.[] | select(.file | startswith($src))]' "$build/compile_commands.json" \
  >"$commands/compile_commands.json"
echo "-- clang-tidy ($(jq length "$commands/compile_commands.json") files)"
run-clang-tidy -quiet -j "$jobs" -p "$commands" "$src" >"$commands/tidy.txt" 2>&1 || {
  grep -v -e '^clang-tidy-[0-9]* ' -e ' warnings\? generated\.$' -e '^Suppressed ' \
    -e '^Use -header-filter' "$commands/tidy.txt" >&2
  echo "FAIL: clang-tidy" >&2
  exit 1
}
echo "-- cppcheck"
# useInitializationList is left out: a member set in a constructor's body
# from several others reads better there, at the cost of nothing.
cppcheck --project="$commands/compile_commands.json" --enable=warning,performance,portability \
  --inline-suppr --error-exitcode=1 --quiet -j "$jobs" --suppress=missingIncludeSystem \
  --suppress=useInitializationList --template='{file}:{line}: {severity}: {message} [{id}]' ||
  { echo "FAIL: cppcheck" >&2; exit 1; }
echo "PASS"
