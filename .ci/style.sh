#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format
# says, or when a control statement of the agent or the tools has a body
# without braces (clang-format cannot add them, so clang-tidy checks).
# usage: .ci/style.sh [BUILD_DIR]   (a Linux build folder with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

[ -f "$BUILD/compile_commands.json" ] || { echo "FAIL: $BUILD/compile_commands.json is missing" >&2; exit 1; }
# The Windows backend is not in a Linux build's database; its braces are
# kept by review.
mapfile -t units < <(git ls-files 'src/*.cpp' 'tools/*.cpp' | grep -v '^src/platform/win32/')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! timeout -k 5 600 clang-tidy -p "$BUILD" --quiet \
    --checks='-*,readability-braces-around-statements' \
    --warnings-as-errors='readability-braces-around-statements' \
    --header-filter="^$PWD/(src|tools)/" "${units[@]}" >"$report" 2>&1; then
    grep -v 'warnings generated' "$report" >&2
    echo "FAIL: a control statement without braces (clang-tidy above)" >&2
    exit 1
fi
echo "style OK"
