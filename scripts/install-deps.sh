#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing need
# and that is not installed yet. Fast when nothing is missing: it asks dpkg
# first and runs apt-get (update, then install) only for missing packages.
set -euo pipefail

packages=(
    # toolchain and build
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # Qt 6
    qt6-base-dev
    # Firebird 3: client library, embedded engine with its character sets, isql
    libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
    # Firebird 3 server for the several-desktops test (scripts/firebird-server.sh)
    firebird3.0-server iproute2
    # XML libraries
    libxml2-dev libexpat1-dev libpugixml-dev
    # the Debian package (scripts/package.sh) and its test
    dpkg-dev lintian file systemd
    # a font for Qt's offscreen platform and Xvfb; Xvfb and screenshots
    fonts-dejavu-core fontconfig xvfb xauth imagemagick
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    if [[ $status != "install ok installed" ]]; then
        missing+=("$p")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
        sudo=(sudo)
    else
        echo "$0: run as root to install: ${missing[*]}" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}" </dev/null
