#!/bin/bash
# The README's first command-line example, run as written from the checkout
# on the sample screenshots of data/: it gives the size line and finds the
# spot.
#   readme_example.sh SOURCE_DIR CLI
set -u
src=$1 cli=$2
line=$(grep -m1 '^    build/kelvarn-cli ' "$src/README.md")
command=${line#    build/kelvarn-cli }
command=${command%%#*}
cd "$src" || exit 1
# shellcheck disable=SC2086  # the example's words, as a shell splits them
out=$("$cli" $command) || { echo "exit status $? from: kelvarn-cli $command"; exit 1; }
echo "kelvarn-cli $command"
echo "$out"
read -r size <<<"$out"
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "no size line"; exit 1; }
grep -q '^Spot: (' <<<"$out" && ! grep -q 'not found' <<<"$out" &&
  grep -Eq '^SpotMaxRadius: +[1-9]' <<<"$out" || { echo "no spot found"; exit 1; }
