#!/usr/bin/env bash
# Installs Debian packages when missing.
#
#   scripts/install-deps.sh               what building and testing on Linux need
#   scripts/install-deps.sh PACKAGE...    the packages named
set -euo pipefail
if [ $# -gt 0 ]; then
    packages=("$@")
else
    packages=(g++ cmake make libgtest-dev libgmock-dev
              clang-format                        # the house style, checked
              libcli11-dev                        # the command line's options
              tzdata                              # the zone data the time order's --tz names
              zlib1g-dev libdeflate-dev           # compressed inputs: gzip (libdeflate: faster)
              libzstd-dev libbz2-dev liblzma-dev  # zstd, bzip2, xz
              qt6-base-dev fonts-dejavu-core      # the window
              xvfb xauth x11-utils               # its test in a real X server
              man-db dpkg-dev file)              # the man pages' and the .deb's tests
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
