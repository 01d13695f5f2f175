#!/usr/bin/env bash
# Runs the black-box integration tests (built by the Linux build in build/)
# against quorvant.exe under Wine: the same bytes on TCP and UDP, the same
# log files, the foreground trace read from standard output, and exit code 0
# after Ctrl+C, and the metrics export of the query client. Tests that need
# Linux signals or systemd skip themselves.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_WIN=${BUILD_DIR:-$ROOT/build-win}
BUILD_LINUX=${LINUX_BUILD_DIR:-$ROOT/build}
EXE="$BUILD_WIN/src/quorvant.exe"
TESTS="$BUILD_LINUX/tests/test_integration"
LIMIT=${WINE_TESTS_TIMEOUT:-900}

for f in "$EXE" "$TESTS"; do
    if [ ! -f "$f" ]; then
        echo "missing $f: build the Linux and the Windows targets first" >&2
        exit 1
    fi
done

. "$ROOT/.ci/wine-prefix.sh"
wine_prefix_boot || exit 1

export QUORVANT_WRAPPER=wine
export QUORVANT_AGENT="$EXE"
timeout -k 10 "$LIMIT" "$TESTS" \
    --gtest_filter='Foreground*:GatewayLink*:EndToEnd*:MetricsOfAgent*' </dev/null
