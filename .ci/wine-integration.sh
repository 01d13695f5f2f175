#!/usr/bin/env bash
# Runs every black-box integration suite (built by the Linux build in build/)
# against quorvant.exe under Wine: the same bytes on TCP and UDP, the same
# log files, the foreground trace read from standard output, exit code 0
# after Ctrl+C, the configuration check, and the query client's suites.
# Each test decides itself whether it can run under Wine: those that need
# Linux signals or systemd skip themselves and say why.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_WIN=${BUILD_DIR:-$ROOT/build-win}
BUILD_LINUX=${LINUX_BUILD_DIR:-$ROOT/build}
EXE="$BUILD_WIN/src/quorvant.exe"
TESTS="$BUILD_LINUX/tests/test_integration"
LIMIT=${WINE_TESTS_TIMEOUT:-900}

for f in "$EXE" "$BUILD_WIN/tools/quorvant-query.exe" "$TESTS"; do
    if [ ! -f "$f" ]; then
        echo "missing $f: build the Linux and the Windows targets first" >&2
        exit 1
    fi
done

. "$ROOT/.ci/wine-prefix.sh"
wine_prefix_boot || exit 1

export QUORVANT_WRAPPER=wine
export QUORVANT_AGENT="$EXE"
# The query client's suites run its Windows build.
export QUORVANT_QUERY="$BUILD_WIN/tools/quorvant-query.exe"
started=$(date +%s)
timeout -k 10 "$LIMIT" "$TESTS" </dev/null | tee "$WINE_WORK/integration.log"
rc=${PIPESTATUS[0]}
echo "integration tests under Wine: exit code $rc after $(($(date +%s) - started)) s;" \
    "$(grep -E '^\[  PASSED  \]' "$WINE_WORK/integration.log" | tail -1)" \
    "$(grep -E '^\[  SKIPPED \] [0-9]+ test' "$WINE_WORK/integration.log" | tail -1)"
exit "$rc"
