#!/usr/bin/env bash
# Checks the Debian package as a user gets it:
#
#   check_package.sh KELVARN_CLI
#
# builds it (tools/package.sh), checks that it holds exactly the installed
# files (no test or build files), unpacks it with dpkg-deb -x into a scratch
# root and runs the unpacked kelvarn-cli there on a JPEG and on a WMF (the
# metafile module found in its packaged place), its output compared with
# that of KELVARN_CLI (a build-tree program); validates the desktop entry and
# the AppStream metadata; checks that dpkg-deb -I names the shared libraries'
# packages in Depends and a CJK font in Recommends, and that lintian reports
# no error and no warning.
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 KELVARN_CLI" >&2
  exit 2
fi
reference=$(realpath "$1")
cd "$(dirname "$0")/../.."
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb=$(bash tools/package.sh | tail -n 1)
echo "-- $deb"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Exactly these files (folders aside).
expected="./usr/bin/kelvarn
./usr/bin/kelvarn-cli
./usr/lib/$multiarch/kelvarn/kelvarn-metafile.so
./usr/share/applications/kelvarn.desktop
./usr/share/bash-completion/completions/kelvarn-cli
./usr/share/doc/kelvarn/changelog.gz
./usr/share/doc/kelvarn/copyright
./usr/share/icons/hicolor/scalable/apps/kelvarn.svg
./usr/share/man/man1/kelvarn-cli.1.gz
./usr/share/man/man1/kelvarn.1.gz
./usr/share/metainfo/org.example.kelvarn.metainfo.xml"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
[[ $files == "$expected" ]] || fail "the package's files differ:
$(diff <(echo "$expected") <(echo "$files"))"

# The unpacked program on a JPEG and a WMF, the module where the package puts it.
dpkg-deb -x "$deb" "$root"
for picture in fuzz/corpus/jpeg/seeds/baseline420.jpg fuzz/corpus/wmf/seeds/shapes.wmf; do
  echo "-- kelvarn-cli find $picture"
  got=$("$root/usr/bin/kelvarn-cli" find "$picture") || fail "the unpacked kelvarn-cli failed on $picture"
  want=$("$reference" find "$picture") || fail "$reference failed on $picture"
  [[ $got == "$want" ]] || fail "the unpacked kelvarn-cli prints '$got' for $picture, expected '$want'"
  echo "$got" | sed 's/^/   /'
done

# The desktop entry and the AppStream metadata as their validators see them
# (a hint counts too).
entry=$root/usr/share/applications/kelvarn.desktop
[[ -z $(desktop-file-validate "$entry" 2>&1) ]] || fail "desktop-file-validate: $(desktop-file-validate "$entry" 2>&1)"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  fail "appstreamcli: $(appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml)"

# Depends: the packages of the shared libraries the programs and the module link.
depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
echo "-- Depends: $depends"
for package in libc6 libstdc++6 libjpeg62-turbo libtiff6 libpng16-16 libqt6core6 libqt6gui6 \
  libqt6widgets6 libxcb1 fonts-dejavu-extra fonts-liberation; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends does not name $package"
done

# Recommends: a font for the characters the fixed fonts lack.
recommends=$(dpkg-deb -I "$deb" | sed -n 's/^ Recommends: //p')
echo "-- Recommends: $recommends"
[[ $recommends == *fonts-droid-fallback* ]] || fail "Recommends does not name a CJK font"

echo "-- lintian"
lintian --fail-on error,warning --info "$deb" || fail "lintian reports the package"
echo "PASS"
