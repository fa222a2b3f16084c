#!/usr/bin/env bash
# Installs the Debian packages Keldor needs. "build" (the default) is what building and running
# the programs takes; "test" adds the peers the tests judge our archives by (zip, 7-Zip, bsdtar,
# Python, a JDK for jar), the fuzzer's clang and the packaging checks. Idempotent: when all
# packages are present it only asks dpkg-query and returns.
set -euo pipefail

set_name=${1:-build}
BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libminizip-dev libcli11-dev
  libbz2-dev liblzma-dev libzstd-dev libssl-dev libisal-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libfltk1.3-dev
  libx11-dev libxft-dev libxext-dev libxrender-dev libxfixes-dev libxcursor-dev
  libxinerama-dev libfontconfig-dev help2man groff-base
)
TEST_PACKAGES=(
  clang-14 libclang-rt-14-dev xvfb xauth imagemagick
  zip unzip 7zip libarchive-tools python3 default-jdk-headless
  desktop-file-utils appstream dpkg-dev file
)
case "$set_name" in
  build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  test) PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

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
