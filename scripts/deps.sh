#!/usr/bin/env bash
# Installs the Debian 12 packages a build or a test stage needs (as root),
# skipping those already present. Usage: deps.sh [SET]...
#   build       the agent, the tools and the unit tests (always included)
#   linux       the Linux stage: benchmarks, packaging, systemd's checks
#   sanitizers  the AddressSanitizer, UBSan and ThreadSanitizer builds
#   windows     the cross build and Wine
#   systemd     a throw-away systemd and the package checks
#   fuzz        the fuzz targets (clang with libFuzzer)
#   nut         the NUT clients and Prometheus that the bridge is tested with
#   test        every test stage at once
set -euo pipefail

packages=(cmake ninja-build g++ libasio-dev libgtest-dev googletest ccache)
add_set() {
    case "$1" in
    build | sanitizers) ;;
    linux) packages+=(libbenchmark-dev systemd man-db groff-base dpkg-dev clang-format clang-tidy) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 nsis) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    systemd) packages+=(systemd dpkg-dev lintian iproute2 util-linux) ;;
    nut) packages+=(nut-client python3-nut prometheus curl iproute2 util-linux) ;;
    test) for s in linux systemd sanitizers windows fuzz nut; do add_set "$s"; done ;;
    *)
        echo "deps.sh: unknown package set '$1'" >&2
        exit 2
        ;;
    esac
}
for what in "$@"; do
    add_set "$what"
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
