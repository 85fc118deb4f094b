#!/usr/bin/env bash
# Checks that the Debian package is reproducible:
#
#   reproducible.sh DEB
#
# builds the package again (tools/package.sh) from a copy of the source in
# another folder, in another build folder, some seconds later, and checks
# that its bytes are those of DEB (a package tools/package.sh built here).
# On a difference it names the members of the .deb and the packaged files
# that differ.
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 DEB" >&2
  exit 2
fi
first=$(realpath "$1")
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/elsewhere"
tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$scratch/elsewhere"
second=$(BUILD_DIR="$scratch/another-build" bash "$scratch/elsewhere/tools/package.sh" | tail -n 1)
if cmp -s "$first" "$second"; then
  echo "PASS: $(sha256sum <"$first" | cut -c1-64) built twice"
  exit 0
fi
echo "FAIL: $first and $second differ" >&2
for deb in first second; do
  mkdir -p "$scratch/$deb/data" "$scratch/$deb/control"
  (cd "$scratch/$deb" && ar x "${!deb}")
  tar -xf "$scratch/$deb"/data.tar.* -C "$scratch/$deb/data"
  tar -xf "$scratch/$deb"/control.tar.* -C "$scratch/$deb/control"
done
for member in $(ar t "$first"); do
  cmp -s "$scratch/first/$member" "$scratch/second/$member" || echo "  member $member differs" >&2
done
diff -r "$scratch/first/control" "$scratch/second/control" >&2 || true
diff -rq "$scratch/first/data" "$scratch/second/data" >&2 || true
exit 1
