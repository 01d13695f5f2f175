#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (as root),
# skipping those already present. Usage: deps.sh [build|test|windows|systemd]...
set -euo pipefail

packages=(cmake ninja-build g++ libasio-dev libgtest-dev googletest ccache)
for what in "$@"; do
    case "$what" in
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    systemd) packages+=(systemd dpkg-dev lintian iproute2 util-linux) ;;
    nut) packages+=(nut-client python3-nut prometheus curl iproute2 util-linux) ;;
    test) packages+=(clang libclang-rt-14-dev libbenchmark-dev systemd man-db groff-base dpkg-dev) ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
