#!/usr/bin/env bash
# Runs two builds of kelvarn-cli over the same inputs and compares what they
# write, byte for byte: for each folder of pictures the batch (results file,
# CSV, page, JSON, standard output and error, exit status, with
# --keep-going and without), the watch over the files present at its start
# (standard output and error, CSV, page, JSON) and find and probe of every
# picture. The date line of the pages and JSON reports (when the run began)
# is left out; everything else must be equal.
#
#   tests/compare_cli_outputs.sh OLD_CLI NEW_CLI SCRATCH [FOLDER...]
#
# SCRATCH: a new or empty folder outside the repository for the inputs and
# outputs. FOLDERs: more folders of pictures (for example the files that
# tools/gather-real-files.sh unpacked); their files are copied flat. The
# fuzz corpus (fuzz/corpus) and 200 smooth and 200 noisy frames of
# bench/make_screenshots (found beside OLD_CLI, in bench/) are always
# compared. Prints a line per input set and a summary; exits 1 when any
# output differs.
set -euo pipefail
[[ $# -ge 3 ]] || {
  echo "usage: $0 OLD_CLI NEW_CLI SCRATCH [FOLDER...]" >&2
  exit 2
}
old=$(realpath "$1")
new=$(realpath "$2")
mkdir -p "$3"
scratch=$(realpath "$3")
shift 3
here=$(cd "$(dirname "$0")/.." && pwd -P)
make_screenshots=$(dirname "$old")/bench/make_screenshots
jobs=${JOBS:-3}

# Input sets, each a flat folder under $scratch/in.
rm -rf "$scratch/in" "$scratch/out" "$scratch/run"
mkdir -p "$scratch/in"
# The corpus: every file with the extension of its kind.
corpus=$scratch/in/corpus
mkdir -p "$corpus"
for kind in bmp emf exif ico jpeg tiff wmf; do
  case $kind in jpeg | exif) ext=jpg ;; tiff) ext=tif ;; *) ext=$kind ;; esac
  while IFS= read -r -d '' f; do
    rel=${f#"$here/fuzz/corpus/$kind/"}
    cp -p "$f" "$corpus/$kind-${rel//\//-}.$ext"
  done < <(find "$here/fuzz/corpus/$kind" -type f -print0)
done
mkdir -p "$scratch/in/smooth" "$scratch/in/noisy"
"$make_screenshots" "$scratch/in/smooth" 200 --smooth --drift >/dev/null
"$make_screenshots" "$scratch/in/noisy" 200 --drift >/dev/null
n=0
for folder in "$@"; do
  n=$((n + 1))
  mkdir -p "$scratch/in/real$n"
  while IFS= read -r -d '' f; do
    name=$(realpath --relative-to="$folder" "$f")
    cp -p "$f" "$scratch/in/real$n/${name//\//_}"
  done < <(find "$folder" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.tif' \
    -o -iname '*.tiff' -o -iname '*.bmp' -o -iname '*.ico' -o -iname '*.wmf' -o -iname '*.emf' \) \
    -print0)
done

# Leaves out the run's date.
undated() { sed -e '/<td id="date">/d' -e '/^Date: /d' -e '/^  "date": /d' "$1"; }

# Waits until CSV holds ROWS rows after its header (at most 300 seconds).
wait_rows() {
  local csv=$1 rows=$2
  for _ in $(seq 3000); do
    [[ -e $csv && $(($(wc -l <"$csv") - 1)) -ge $rows ]] && return 0
    sleep 0.1
  done
  return 1
}

# Runs CLI over the set SET into $scratch/out/SET/WHICH.
run_set() {
  local cli=$1 set=$2 which=$3
  local dir=$scratch/run/$set out=$scratch/out/$set/$which
  rm -rf "$scratch/run" && mkdir -p "$scratch/run" "$out"
  cp -rp "$scratch/in/$set" "$dir"
  local jpgs
  jpgs=$(find "$dir" -maxdepth 1 -type f -iname '*.jpg' | wc -l)
  for keep in "" --keep-going; do
    local tag=batch${keep:+-keep}
    local status=0
    (cd "$scratch/run" && "$cli" batch --jobs "$jobs" $keep --report "$tag.csv" --html "$tag.html" \
      --json "$tag.json" "$set" >"$out/$tag.out" 2>"$out/$tag.err") || status=$?
    echo "$status" >"$out/$tag.status"
    cp "$dir/KelvarnResults.txt" "$out/$tag.results" 2>/dev/null || true
    for f in csv html json; do
      [[ -e $scratch/run/$tag.$f ]] && undated "$scratch/run/$tag.$f" >"$out/$tag.$f"
      rm -f "$scratch/run/$tag.$f"
    done
  done
  # The watch over the files present at its start, ended once each has its row.
  rm -f "$dir/KelvarnResults.txt"
  (cd "$scratch/run" && exec "$cli" watch --jobs "$jobs" --existing --report watch.csv \
    --html watch.html --json watch.json "$set" >"$out/watch.out" 2>"$out/watch.err") &
  local pid=$!
  wait_rows "$scratch/run/watch.csv" "$jpgs" || echo "$set: the watch did not finish" >&2
  kill -INT "$pid"
  local status=0
  wait "$pid" || status=$?
  echo "$status" >"$out/watch.status"
  for f in csv html json; do undated "$scratch/run/watch.$f" >"$out/watch.$f"; done
  # find and probe of every picture.
  (cd "$dir" && find . -maxdepth 1 -type f ! -name KelvarnResults.txt -printf '%f\0' | sort -z |
    xargs -0 -P "$jobs" -I{} sh -c '
      timeout 60 "$1" find "$2" >"$3/find-$2.out" 2>&1; echo "$?" >>"$3/find-$2.out"
      timeout 60 "$1" probe --radius 20 "$2" 5 7 >"$3/probe-$2.out" 2>&1
      echo "$?" >>"$3/probe-$2.out"' _ "$cli" {} "$out")
}

differ=0
for set in $(ls "$scratch/in"); do
  run_set "$old" "$set" old
  run_set "$new" "$set" new
  files=$(ls "$scratch/in/$set" | wc -l)
  outputs=$(ls "$scratch/out/$set/old" | wc -l)
  if diff -r "$scratch/out/$set/old" "$scratch/out/$set/new" >"$scratch/out/$set.diff"; then
    echo "$set: $files files, $outputs outputs: identical"
  else
    echo "$set: $files files, $outputs outputs: DIFFERENT (see $scratch/out/$set.diff)"
    differ=1
  fi
done
exit $differ
