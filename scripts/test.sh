#!/usr/bin/env bash
# Sets up, builds and runs every test, stage by stage: the Linux build with
# its unit and integration tests, the service under a booted systemd, the
# sanitizer builds, the Windows cross build under Wine, short fuzzing runs,
# and the NUT clients against the bridge. Each stage installs the packages
# it needs when it starts and prints its time; a stage fails, never passes
# quietly, when a script or program it expects is missing.
#   QUORVANT_STAGES="linux systemd asan tsan windows fuzz nut"  runs only the stages named
#
# A new stage is a function stage_NAME, its title in stage_titles and its
# name in all_stages, in the order the stages run.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages="linux systemd asan tsan windows fuzz nut"
declare -A stage_titles=(
    [linux]="Linux build and tests"
    [systemd]="The service under a booted systemd"
    [asan]="AddressSanitizer and UndefinedBehaviorSanitizer"
    [tsan]="ThreadSanitizer"
    [windows]="Windows cross build, under Wine"
    [fuzz]="Fuzzing"
    [nut]="NUT clients and Prometheus against the bridge"
)
stages=${QUORVANT_STAGES:-$all_stages}
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Compiler cache hits across clones of the project in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Fails the stage when one of the files is missing.
need() {
    local f
    for f in "$@"; do
        if [ ! -e "$f" ]; then
            echo "FAIL: $f is missing" >&2
            return 1
        fi
    done
}

# The tests of one Linux build folder, without the labels matched by the
# second argument (ctest takes a single -LE pattern). A build without tests
# fails instead of passing with none.
run_ctest() {
    ctest --test-dir "$1" -j"$jobs" --timeout 600 --no-tests=error -LE "$2"
}

# The Linux build; the arguments (such as --target X) go to the build step.
linux_build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=ON \
        -DQUORVANT_BENCH=ON >/dev/null
    cmake --build build -j"$jobs" "$@"
}

stage_linux() {
    bash scripts/deps.sh linux
    need .ci/style.sh
    linux_build
    bash .ci/style.sh build
    run_ctest build 'load-full'
}

stage_systemd() {
    bash scripts/deps.sh systemd
    need .ci/systemd.sh
    timeout -k 10 1800 bash .ci/systemd.sh build
}

stage_asan() {
    bash scripts/deps.sh sanitizers
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANT_TESTS=ON \
        -DQUORVANT_SANITIZE=address,undefined >/dev/null
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest build-asan 'packaging|load|fuzz'
}

stage_tsan() {
    bash scripts/deps.sh sanitizers
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=ON \
        -DQUORVANT_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j"$jobs"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest build-tsan 'packaging|load|fuzz'
}

stage_windows() {
    bash scripts/deps.sh linux windows
    need .ci/windows-build.sh .ci/wine-smoke.sh .ci/wine-integration.sh
    # The integration tests, the gateway simulator and the query client are
    # Linux programs that drive the Windows agent.
    linux_build --target test_integration quorvant-gwsim quorvant-query
    bash .ci/windows-build.sh
    bash .ci/wine-smoke.sh
    need .ci/wine-installer.sh .ci/wine-stop.sh
    bash .ci/wine-installer.sh
    bash .ci/wine-stop.sh
    bash .ci/wine-integration.sh
}

stage_fuzz() {
    bash scripts/deps.sh fuzz
    need fuzz/run.sh
    bash fuzz/run.sh
}

stage_nut() {
    bash scripts/deps.sh nut
    need .ci/nut-clients.sh
    bash .ci/nut-clients.sh
}

for stage in $stages; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage '$stage'; the stages are: $all_stages" >&2
        exit 2
    fi
done
for stage in $stages; do
    stage_t0=$(date +%s)
    echo "== $stage: ${stage_titles[$stage]}"
    "stage_$stage"
    echo "== $stage: $(($(date +%s) - stage_t0)) s"
done
echo "== all stages passed"
