#!/usr/bin/env bash
# Reads real picture files made by other programs: downloads a few Debian
# binary packages that ship pictures (image-library test files, example
# data, documentation images, desktop artwork) and the original sources of
# a few image libraries and office-document tools (their test pictures and
# test documents), unpacks them into a scratch folder and loads each *.tif/*.tiff/*.bmp/*.ico/*.wmf/*.emf/*.jpg/*.jpeg
# file with `kelvarn-cli find`, printing per kind how many were read and
# how many refused, with the refusal messages. Two kinds of files are made
# from the packages first: the pictures inside office documents
# (*.docx/*.pptx/*.xlsx, their macro-enabled *.docm/*.pptm/*.xlsm and
# OpenDocument *.odt/*.odp/*.ods/*.odg files are zip files; their media and
# Pictures folders and their WMF/EMF thumbnails in docProps are unpacked),
# and the EMF barcodes that the zint barcode library writes, one for each
# of its symbologies.
#
#   tools/gather-real-files.sh SCRATCH [KELVARN_CLI]
#
# SCRATCH: a folder outside the repository (created if missing); the
# packages and their contents go there and stay for another run (a package
# already downloaded is not fetched again). KELVARN_CLI: the program to run
# (default build/kelvarn-cli of this checkout). Needs apt-get (download works
# as a normal user), dpkg-deb, tar and Debian's package lists (`apt-get
# update`). The source packages come through apt-get source with deb-src
# entries made from the machine's deb entries, in lists of the scratch
# folder's own (the machine's apt configuration is not touched).
# Each file gets at most 60 seconds. Exits 0 when every file was loaded or
# refused with a message, 1 on a crash or a timeout.
set -euo pipefail

# The packages and what they hold.
PACKAGES=(
  libsdl2-image-tests # SDL2_image's test pictures: BMP, ICO, TIFF, JPEG
  python3-skimage     # scikit-image's sample data: 16-bit, multi-page and other TIFFs, JPEGs
  imagemagick-6-doc   # ImageMagick's web pages: ICO and JPEG images
  libtiff-doc         # libtiff's documentation images
  desktop-base        # Debian's desktop artwork
  libreoffice-dev-doc # LibreOffice SDK examples: office clip art as WMF
  libreoffice-dmaths  # a LibreOffice extension: some 1400 BMP formula pictures
  nsis-common         # the Windows installer maker's ICO icons
  gdk-pixbuf-tests    # GdkPixbuf's test pictures: damaged and odd ICO, BMP, TIFF
  checkit-tiff        # a TIFF conformance checker's test files, valid and not
  wmaker-data         # Window Maker's TIFF icons
  zint                # the zint barcode library's command line: EMF barcodes (made below)
  libzint2.11         # the zint library itself, which the command line needs
  python3-docx        # python-docx's document template (an office document)
)
# (No Debian binary package ships an EMF file; libreoffice-dev-doc's five
# WMFs are the only metafiles found as files. More EMFs come from zint,
# below, and from the source packages' test files.)
# Source packages whose original tarball holds test pictures or office
# documents; only the pictures and the documents are unpacked.
SOURCE_PACKAGES=(
  tiff               # libtiff's test images: depths, photometric kinds, alpha
  pillow             # Pillow's Tests/images: TIFFs of every kind, BMP, ICO, JPEG
  imagemagick        # ImageMagick's test images
  graphicsmagick     # GraphicsMagick's test images
  vips               # libvips' test suite images: 16-bit, float, CMYK, alpha
  libapache-poi-java # Apache POI's test-data (73 MB): office documents with
                     # embedded EMF/WMF pictures and thumbnails, loose EMF/WMF
  pandoc             # pandoc's test documents: a .docx with an embedded EMF
  calligra           # Calligra's EMF reader tests (pyemf, Visio) and a WMF (59 MB)
  libemf2svg         # an EMF converter's test EMFs, some of them damaged on purpose
  libuemf            # an EMF/WMF library's reference output: every record it writes
)
KINDS="tif tiff bmp ico wmf emf jpg jpeg"
# The office documents (zip files) whose pictures are unpacked below.
DOCUMENT_KINDS="docx docm pptx pptm xlsx xlsm odt odp ods odg"

usage() {
  echo "usage: $0 SCRATCH [KELVARN_CLI]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage

here=$(cd "$(dirname "$0")/.." && pwd -P)
mkdir -p "$1"
scratch=$(cd "$1" && pwd -P)
case "$scratch/" in
  "$here"/*)
    echo "$0: $scratch is inside the repository; give a folder outside it" >&2
    exit 2
    ;;
esac
cli=${2:-$here/build/kelvarn-cli}
[[ -x $cli ]] || {
  echo "$0: no program at $cli (build the kelvarn-cli target)" >&2
  exit 2
}

mkdir -p "$scratch/debs" "$scratch/files"
for package in "${PACKAGES[@]}"; do
  if ! compgen -G "$scratch/debs/${package}_*.deb" >/dev/null; then
    echo "downloading $package" >&2
    # apt-get puts the file into the current folder.
    (cd "$scratch/debs" && apt-get download -q "$package" >/dev/null) ||
      echo "$0: cannot download $package; going on without it" >&2
  fi
  for deb in "$scratch/debs/${package}"_*.deb; do
    [[ -e $deb ]] || continue
    if [[ ! -d $scratch/files/$package ]]; then
      mkdir -p "$scratch/files/$package.part"
      dpkg-deb -x "$deb" "$scratch/files/$package.part"
      mv "$scratch/files/$package.part" "$scratch/files/$package"
    fi
  done
done

# deb-src entries for the machine's deb entries, and apt lists of our own.
apt_dir=$scratch/apt
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o Debug::NoLocking=1
)
source_lists_ready() {
  [[ -e $apt_dir/updated ]] && return 0
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  if [[ -r /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
  fi
  for list in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -r $list ]] || continue
    case $list in
      *.list) sed -n 's/^deb /deb-src /p' "$list" >>"$apt_dir/sources.list" ;;
      *.sources)
        sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
        ;;
    esac
  done
  apt-get "${apt_options[@]}" -q update >/dev/null && touch "$apt_dir/updated"
}

picture_patterns=()
for kind in $KINDS $DOCUMENT_KINDS; do picture_patterns+=("*.$kind"); done
for package in "${SOURCE_PACKAGES[@]}"; do
  folder=$scratch/sources/$package
  if ! compgen -G "$folder/*.orig.tar.*" >/dev/null; then
    echo "downloading the source of $package" >&2
    mkdir -p "$folder"
    # Only the original tarball is needed: a failure to fetch the Debian
    # part is ignored when the tarball came.
    if source_lists_ready; then
      (cd "$folder" && apt-get "${apt_options[@]}" -q source --download-only "$package" \
        >/dev/null 2>&1) || true
    fi
    compgen -G "$folder/*.orig.tar.*" >/dev/null ||
      echo "$0: cannot download the source of $package; going on without it" >&2
  fi
  for tarball in "$folder"/*.orig.tar.*; do
    [[ -e $tarball && $tarball != *.asc ]] || continue
    if [[ ! -d $scratch/files/src-$package ]]; then
      mkdir -p "$scratch/files/src-$package.part"
      # tar fails when a pattern matches nothing; what matched is there.
      tar -xf "$tarball" -C "$scratch/files/src-$package.part" --wildcards --ignore-case \
        "${picture_patterns[@]}" 2>/dev/null || true
      mv "$scratch/files/src-$package.part" "$scratch/files/src-$package"
    fi
  done
done

# The pictures inside office documents, beside each document.
document_tests=()
for kind in $DOCUMENT_KINDS; do
  [[ ${#document_tests[@]} -gt 0 ]] && document_tests+=(-o)
  document_tests+=(-iname "*.$kind")
done
while IFS= read -r -d '' document; do
  media="$document.media"
  [[ -d $media ]] && continue
  mkdir -p "$media.part"
  unzip -qq -o "$document" 'word/media/*' 'ppt/media/*' 'xl/media/*' 'docProps/thumbnail.*' \
    'Pictures/*' -d "$media.part" 2>/dev/null || true
  mv "$media.part" "$media"
done < <(find "$scratch/files" -type f \( "${document_tests[@]}" \) -print0)

# One EMF barcode of each symbology zint knows (those whose data rules
# refuse the sample data are left out).
zint_root="$scratch/files/zint"
zint_library="$scratch/files/libzint2.11/usr/lib"
barcodes="$scratch/files/zint-barcodes"
if [[ -x $zint_root/usr/bin/zint && ! -d $barcodes ]]; then
  mkdir -p "$barcodes.part"
  symbologies=$(LD_LIBRARY_PATH=$zint_library "$zint_root/usr/bin/zint" -t |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) print $i }')
  for b in $symbologies; do
    for data in 123456789012 KELVARN-31; do
      LD_LIBRARY_PATH=$zint_library timeout 60 "$zint_root/usr/bin/zint" -b "$b" \
        --filetype=emf -o "$barcodes.part/symbology-$b.emf" -d "$data" >/dev/null 2>&1 && break
    done
  done
  mv "$barcodes.part" "$barcodes"
fi

name_tests=()
for kind in $KINDS; do
  [[ ${#name_tests[@]} -gt 0 ]] && name_tests+=(-o)
  name_tests+=(-iname "*.$kind")
done

declare -A read_count refused_count messages
failures=0
results="$scratch/results.txt"
: >"$results"
while IFS= read -r -d '' file; do
  extension=${file##*.}
  kind=${extension,,}
  [[ $kind == jpeg ]] && kind=jpg
  [[ $kind == tiff ]] && kind=tif
  status=0
  error=$(timeout 60 "$cli" find "$file" 2>&1 >/dev/null) || status=$?
  relative=${file#"$scratch/files/"}
  if [[ $status -eq 0 ]]; then
    read_count[$kind]=$((${read_count[$kind]:-0} + 1))
    printf 'read\t%s\t%s\n' "$kind" "$relative" >>"$results"
  else
    # "kelvarn-cli: FILE: Message."
    message=${error##*"$file: "}
    message=${message%.}
    if [[ $status -ge 124 ]]; then
      message="exit status $status${error:+: $error}"
      failures=$((failures + 1))
    fi
    refused_count[$kind]=$((${refused_count[$kind]:-0} + 1))
    messages["$kind: $message"]=$((${messages["$kind: $message"]:-0} + 1))
    printf 'refused\t%s\t%s\t%s\n' "$kind" "$relative" "$message" >>"$results"
  fi
done < <(find "$scratch/files" -type f \( "${name_tests[@]}" \) -print0 | sort -z)

echo "kind  read  refused"
for kind in tif bmp ico wmf emf jpg; do
  printf '%-4s %5d %8d\n' "$kind" "${read_count[$kind]:-0}" "${refused_count[$kind]:-0}"
done
if [[ ${#messages[@]} -gt 0 ]]; then
  echo
  echo "refusals:"
  for key in "${!messages[@]}"; do printf '%6d  %s\n' "${messages[$key]}" "$key"; done | sort -k2
  echo
  echo "refused files:"
  grep '^refused' "$results" | cut -f2- | sed 's/\t/  /g'
fi
echo
echo "every file and its outcome: $results"
[[ $failures -eq 0 ]]
