#!/usr/bin/env bash
# Installs the Debian 12 packages a command needs, those missing only:
#
#   install-deps.sh run        building and running the two programs
#   install-deps.sh package    run's, and what tools/package.sh builds the .deb with
#   install-deps.sh test       package's, and the test, browser, sanitizer and
#                              benchmark tools (tools/test.sh)
#
# Runs as root (apt-get); does nothing when everything is present.
set -euo pipefail

for_run=(
  # compiler and build
  g++ cmake make pkg-config
  # the window (Qt 6 Widgets; libxcb to ask the X server whether a key is
  # held); DejaVu Sans Condensed (in -extra) stands in for the stored 11-pixel font
  qt6-base-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra
  # metafile text's fixed fonts: the metrics of Arial, Times New Roman and
  # Courier New (DejaVu Sans, above, draws every other face)
  fonts-liberation
  # picture decoders
  libjpeg62-turbo-dev libtiff-dev libpng-dev
  # the report's pictures, deflated directly
  zlib1g-dev
  # the spot's Gaussian fit (nonlinear least squares)
  libgsl-dev
)
for_package=(
  "${for_run[@]}"
  # dpkg-shlibdeps (the package's Depends) and file, which CPack runs it with
  dpkg-dev file
)
for_test=(
  "${for_package[@]}"
  # tests and micro-benchmarks (locales: a comma-decimal locale for a test,
  # and the sources of the Turkish one a test builds with localedef; tzdata:
  # the zones of the time tests, local mean time and right/UTC)
  libgtest-dev libgmock-dev libbenchmark-dev locales tzdata
  # end-to-end tests in a real X server
  xvfb xauth xdotool x11-apps x11-utils imagemagick libx11-dev
  # a CJK font (the package recommends one): Chinese and Japanese names drawn
  # in the window's dialogs and boxes
  fonts-droid-fallback
  # the HTML report of a batch opened in a real (headless) browser, and its
  # JSON report read by a parser of its own
  chromium jq
  # reference JPEG decoder for the whole-batch benchmark, its timers
  libjpeg-turbo-progs hyperfine python3
  # fuzzing and sanitizer builds
  clang libclang-rt-14-dev
  # the static analysis (tools/static-analysis.sh)
  clang-tidy cppcheck
  # the check of the .deb (and of its desktop entry and AppStream metadata)
  lintian desktop-file-utils appstream
  # the watch's tests: a FUSE mount (bindfs) whose files written beside it
  # arrive without an event, as on a network share, and a real tag editor
  # that rewrites a picture right after it was saved
  bindfs libimage-exiftool-perl
)

case ${1:-} in
  run) packages=("${for_run[@]}") ;;
  package) packages=("${for_package[@]}") ;;
  test) packages=("${for_test[@]}") ;;
  *)
    echo "usage: $0 run|package|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
