#!/usr/bin/env bash
# Installs every Debian package the project needs (idempotent; as root), then configures
# and builds the default preset. Usage: scripts/setup.sh [cmake preset]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  libcurl4-openssl-dev libsimdjson-dev nlohmann-json3-dev libicu-dev icu-devtools
  libvips-dev libvips-tools libheif-dev libheif-examples
  libplist-dev libsqlite3-dev libsecret-1-dev libglib2.0-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-daemon gnome-keyring libsecret-tools
  dunst
  libfuse3-dev fuse3 attr rsync
  libglib2.0-bin python3
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript fonts-dejavu-core fonts-dejavu-extra fonts-wqy-microhei
  libxcb1-dev libfontconfig-dev libpng-dev xvfb xdotool x11-utils desktop-file-utils xdg-utils libglib2.0-bin
  qt6-wayland weston at-spi2-core python3-gi gir1.2-atspi-2.0
  clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
