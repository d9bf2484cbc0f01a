#!/usr/bin/env bash
# Builds the Debian package of the three extensions: the programs, the notification texts,
# the desktop entries and icon, and the systemd user service of the mount, under /usr.
# Dependencies on shared libraries are computed from the programs (dpkg-shlibdeps); the
# QML modules and fuse3 are listed in cmake/VelkPackaging.cmake.
# Usage: scripts/package.sh   (prints the package's path on its last line)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh package
rm -f build/package/velk-extensions_*.deb
(cd build/package && cpack -G DEB > cpack.log) || { cat build/package/cpack.log >&2; exit 1; }
package=$(ls build/package/velk-extensions_*.deb)
echo "$PWD/$package"
