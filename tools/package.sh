#!/usr/bin/env bash
# Builds the Debian package of Kelvarn: installs what is missing, builds the
# two programs and the metafile module in build-package/ (BUILD_DIR) with
# Debian's hardening flags, for the prefix /usr, and leaves the one .deb in
# build-package/package/, whose path it prints last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh package
build=${BUILD_DIR:-build-package}
umask 022  # the packaged files and folders: rw-r--r-- and rwxr-xr-x
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
# Reproducible: no path of the source or build folder in the programs (the
# package's programs know no build tree, and file names are written relative
# to the source), and every time in the .deb (its members', its files') the
# date of the changelog's last entry, so two builds of the same source in
# different folders, at different times, give the same .deb
# (tests/package/reproducible.sh).
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/changelog -STimestamp)}
export SOURCE_DATE_EPOCH
compile="$(dpkg-buildflags --get CPPFLAGS) -ffile-prefix-map=$(pwd)/= -ffile-prefix-map=$(realpath -m "$build")/="
link="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVARN_BUILD_TESTS=OFF -DKELVARN_BUILD_BENCH=OFF -DKELVARN_BUILD_GUI=ON \
  -DKELVARN_MODULE_IN_BUILD_TREE=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $compile" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $compile" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j2
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/package/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "package.sh: no single .deb in $build/package" >&2; exit 1; }
realpath "${debs[0]}"
