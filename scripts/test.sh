#!/usr/bin/env bash
# Sets up, builds and runs every test: the Linux build with its unit and
# integration tests, then the Windows cross build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test windows
jobs=$(nproc)

echo "== Linux build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

echo "== Linux tests"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600

echo "== Windows cross build"
if [ -f .ci/windows-build.sh ]; then
    bash .ci/windows-build.sh
fi
if [ -f .ci/wine-smoke.sh ]; then
    echo "== Windows build under Wine"
    bash .ci/wine-smoke.sh
fi
