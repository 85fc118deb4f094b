#!/usr/bin/env bash
# `find` on large TIFF files against its floor, side by side in one run:
# generated 8000 x 6000 and 16000 x 12000 pictures (uncompressed, PackBits
# and LZW strips of libtiff's default size, LZW tiles of 256 x 256), each
# measured as the CPU of `kelvarn-cli find FILE` against bench/tiff_floor.c
# (libtiff reading the strips or tiles the default search square needs), in
# interleaved rounds (bench/alternate.py: the median of the per-round
# ratios), and the peak memory of both (`/usr/bin/time`, max RSS). Then the
# whole picture (`find --radius 99999`): its peak memory beside the
# picture's own size (4 bytes a pixel). With REFERENCE set, another
# kelvarn-cli is measured beside.
#
#   [REFERENCE=/path/to/kelvarn-cli] bench/tiff_region.sh [ROUNDS]   (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
source bench/common.sh
bench_build kelvarn-cli make_big_pictures tiff_floor
floor="$build/bench/tiff_floor 80"
peak() {  # command... -> max RSS in MB
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}
printf '%-22s %9s  %-34s %9s %9s\n' file size "ratio: CPU against floor" "RSS MB" "floor MB"
for size in 8000x6000 16000x12000; do
  for kind in none packbits lzw tiled; do
    file="$work/$kind-$size.tif"
    "$build/bench/make_big_pictures" tiff "$file" "${size%x*}" "${size#*x}" "$kind"
    commands=("$cli find $file")
    if [[ -n ${REFERENCE:-} ]]; then commands+=("$REFERENCE find $file"); fi
    ratios=$(python3 bench/alternate.py "$rounds" "$floor $file" "${commands[@]}" |
      awk -F'\t' '{ printf "%s (%s)  ", $1, $2 }')
    printf '%-22s %9s  %s %9s %9s\n' "$kind-$size" "$(du -m "$file" | cut -f1)M" "$ratios" \
      "$(peak "$cli" find "$file")" "$(peak $floor "$file")"
    rm -f "$file"
  done
done
echo "== the whole picture: find --radius 99999"
for kind in lzw tiled; do
  file="$work/$kind-whole.tif"
  "$build/bench/make_big_pictures" tiff "$file" 16000 12000 "$kind"
  line="$kind-16000x12000: $(peak "$cli" find --radius 99999 "$file") MB"
  if [[ -n ${REFERENCE:-} ]]; then line+=", reference $(peak "$REFERENCE" find --radius 99999 "$file") MB"; fi
  echo "$line (the pixels: $((16000 * 12000 * 4 / 1048576)) MB)"
  rm -f "$file"
done
