#!/usr/bin/env bash
# Installs every Debian package Keldor needs to build, test and run. Idempotent: when all
# packages are present it only asks dpkg-query and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config make clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libminizip-dev libcli11-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libfltk1.3-dev
  libx11-dev libxft-dev libxext-dev libxrender-dev libxfixes-dev libxcursor-dev
  libxinerama-dev libfontconfig-dev xvfb xauth imagemagick
  zip unzip 7zip libarchive-tools python3 default-jdk-headless
  help2man groff-base desktop-file-utils appstream dpkg-dev file
)

missing=()
while read -r name status; do
  [ "$status" = "installed" ] || missing+=("$name")
done < <(for p in "${PACKAGES[@]}"; do
  s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  echo "$p ${s:-missing}"
done)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-o DPkg::Lock::Timeout=600 -y --no-install-recommends)
$SUDO apt-get "${APT_OPTS[@]:0:2}" update
$SUDO apt-get "${APT_OPTS[@]}" install "${missing[@]}"
