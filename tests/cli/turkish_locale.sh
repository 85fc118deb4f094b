#!/usr/bin/env bash
# In a Turkish locale, where the C library folds "I" to a dotless "ı", the
# extensions TIF and ICO still name their kinds and the batch still lists
# SHOT.JPG: names are compared with ASCII case folding only.
#
#   turkish_locale.sh KELVARN_CLI LOCALE_DIR CORPUS_DIR
# LOCALE_DIR holds tr_TR.UTF-8, built by localedef (the test's fixture).
set -u
cli=$1
export LOCPATH=$2 LC_ALL=tr_TR.UTF-8
corpus=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The locale is in effect and folds as Turkish does.
[ "$(bash -c 'i=I; echo "${i,,}"')" = "ı" ] ||
  { echo "FAIL: the Turkish locale is not in effect"; exit 1; }

cp "$corpus/tiff/seeds/plain.tif" "$work/PIC.TIF"
cp "$corpus/ico/seeds/two.ico" "$work/PIC.ICO"
cp "$corpus/tiff/seeds/plain.tif" "$work/Pic.Tiff"
for name in PIC.TIF PIC.ICO Pic.Tiff; do
  out=$("$cli" find "$work/$name" 2>&1)
  status=$?
  size=$(printf '%s\n' "$out" | head -n 1)
  [ $status -eq 0 ] && [[ $size =~ ^[0-9]+x[0-9]+$ ]] || fail "$name: status $status: $out"
done

mkdir "$work/shots"
cp "$corpus/jpeg/seeds/rgb.jpg" "$work/shots/SHOT.JPG"
"$cli" batch --report "$work/report.csv" "$work/shots" >/dev/null 2>&1 || fail "batch: status $?"
grep -q 'SHOT\.JPG' "$work/report.csv" 2>/dev/null ||
  fail "batch: SHOT.JPG is not in the report: $(cat "$work/report.csv" 2>&1)"
exit $failed
