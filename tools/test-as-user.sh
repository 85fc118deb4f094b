#!/usr/bin/env bash
# Runs the whole suite of a build as a normal user:
#
#   test-as-user.sh [BUILD_DIR]       (default build/)
#
# As root some tests cannot see what they check (root reads every file, so
# the test of an unreadable picture skips): run as root (CI is), this runs
# the suite again as the user nobody, with the build folder lent to it
# (its owner restored at the end) and a home folder of its own. Run as
# anyone else it does nothing: the suite already ran as a normal user.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-2}
if [[ $(id -u) -ne 0 ]]; then
  echo "test-as-user.sh: not root; the suite already ran as $(id -un)"
  exit 0
fi
owner=$(stat -c %u:%g "$build")
home=$(mktemp -d)
# The folders above the source and the build that others may not pass
# through (a checkout inside a private temporary folder) are opened for
# passing only (o+x, not reading) while the suite runs.
opened=()
for top in "$(pwd)" "$(realpath "$build")"; do
  folder=$top
  while [[ $folder != / ]]; do
    if (((8#$(stat -c %a "$folder") & 1) == 0)); then
      chmod o+x "$folder"
      opened+=("$folder")
    fi
    folder=$(dirname "$folder")
  done
done
restore() {
  chown -R "$owner" "$build"
  rm -rf "$home"
  for folder in "${opened[@]}"; do chmod o-x "$folder"; done
}
trap restore EXIT
chown -R nobody:nogroup "$build" "$home"
setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
  env HOME="$home" TMPDIR=/tmp ctest --test-dir "$build" --output-on-failure -j"$jobs"
