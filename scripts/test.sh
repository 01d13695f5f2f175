#!/usr/bin/env bash
# Sets up, builds and runs every test: the Linux build with its unit and
# integration tests, the sanitizer builds, the Windows cross build under
# Wine, short fuzzing runs, the service under a booted systemd and the NUT
# clients against the bridge. Each stage prints its time.
#   QUORVANT_STAGES="linux systemd asan tsan windows fuzz nut"  runs only the stages named
set -euo pipefail
cd "$(dirname "$0")/.."

stages=${QUORVANT_STAGES:-"linux systemd asan tsan windows fuzz nut"}
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Compiler cache hits across clones of the project in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

want() { [[ " $stages " == *" $1 "* ]]; }
stage_start() { stage_name=$1; stage_t0=$(date +%s); echo "== $1"; }
stage_end() { echo "== $stage_name: $(($(date +%s) - stage_t0)) s"; }

bash scripts/deps.sh test windows

# The tests of one Linux build folder, without the labels matched by the
# second argument (ctest takes a single -LE pattern).
run_ctest() {
    ctest --test-dir "$1" -j"$jobs" --timeout 600 -LE "$2"
}

if want linux; then
    stage_start "Linux build and tests"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=ON -DQUORVANT_BENCH=ON >/dev/null
    cmake --build build -j"$jobs"
    run_ctest build 'load-full'
    stage_end
fi

if want systemd; then
    stage_start "The service under a booted systemd"
    bash scripts/deps.sh systemd
    timeout -k 10 1800 bash .ci/systemd.sh build
    stage_end
fi

if want asan; then
    stage_start "AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANT_TESTS=ON \
        -DQUORVANT_SANITIZE=address,undefined >/dev/null
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest build-asan 'packaging|load|fuzz'
    stage_end
fi

if want tsan; then
    stage_start "ThreadSanitizer"
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=ON \
        -DQUORVANT_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j"$jobs"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest build-tsan 'packaging|load|fuzz'
    stage_end
fi

if want windows && [ -f .ci/windows-build.sh ]; then
    stage_start "Windows cross build"
    bash .ci/windows-build.sh
    stage_end
    stage_start "Windows build under Wine"
    bash .ci/wine-smoke.sh
    if [ -x build/tests/test_integration ]; then
        bash .ci/wine-integration.sh
    fi
    stage_end
fi

if want fuzz && [ -f fuzz/run.sh ]; then
    stage_start "Fuzzing"
    bash fuzz/run.sh
    stage_end
fi
if want nut; then
    stage_start "NUT clients and Prometheus against the bridge"
    bash .ci/nut-clients.sh
    stage_end
fi
echo "== all stages passed"
