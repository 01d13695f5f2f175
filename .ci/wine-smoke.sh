#!/usr/bin/env bash
# Runs the Windows build under Wine: basic behaviour of quorvant.exe and the
# test programs. Never waits without a time limit; leaves no Wine process.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win}
EXE="$BUILD/src/quorvant.exe"
RUN_TIMEOUT=${RUN_TIMEOUT:-60}

. "$ROOT/.ci/wine-prefix.sh"

failures=0
pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

if [ ! -f "$EXE" ]; then
    echo "missing $EXE: run .ci/windows-build.sh first" >&2
    exit 1
fi

wine_prefix_boot || exit 1
echo "wine prefix booted in $WINEPREFIX"

# The foreground mode without a main configuration file ends with exit code 2.
rm -f "$WINE_DATA_DIR/balvix.ini"
timeout -k 5 "$RUN_TIMEOUT" wine "$EXE" -debug \
    </dev/null >"$WINE_WORK/debug.out" 2>"$WINE_WORK/debug.err"
rc=$?
if [ "$rc" -eq 2 ]; then
    pass "-debug without balvix.ini exits with code 2"
else
    fail "-debug without balvix.ini exited with code $rc, expected 2"
    tr -d '\r' <"$WINE_WORK/debug.out" | tail -20
    tail -20 "$WINE_WORK/debug.err"
fi

# The test programs of the Windows build, as ctest runs them under Wine.
if [ "${SKIP_CTEST:-0}" != 1 ]; then
    if timeout -k 10 "${CTEST_TIMEOUT:-900}" ctest --test-dir "$BUILD" -L unit \
        --timeout 120 --output-on-failure -j"${JOBS:-2}" </dev/null >"$WINE_WORK/ctest.log" 2>&1; then
        pass "unit tests under Wine ($(grep -Eo '[0-9]+ tests? passed|tests passed.*' "$WINE_WORK/ctest.log" | tail -1))"
    else
        fail "unit tests under Wine"
        tail -60 "$WINE_WORK/ctest.log"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed"
    exit 1
fi
echo "all Wine checks passed"
