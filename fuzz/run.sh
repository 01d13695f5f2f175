#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for at most
# ${FUZZ_SECONDS:-60} seconds on a copy of its seed corpus, after replaying
# its regression inputs. The corpus in the repository is never written;
# what a run finds stays in a temporary folder that is named at the end.
#   FUZZ_SECONDS=600 bash fuzz/run.sh             a longer run
#   FUZZ_TARGETS="fuzz_udp_request" bash fuzz/run.sh   some targets only
# Exits non-zero when a target crashes or breaks one of its checks.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"fuzz_gateway_frame fuzz_udp_request fuzz_ini_file fuzz_nut_command"}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANT_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvant-fuzz.XXXXXX")
failed=""
for target in $targets; do
    binary=$build/fuzz/$target
    echo "== $target"
    if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
        if ! "$binary" fuzz/regressions/"$target"/* >"$work/$target.regressions.log" 2>&1; then
            tail -n 40 "$work/$target.regressions.log"
            failed="$failed $target(regressions)"
            continue
        fi
        echo "regressions: $(find fuzz/regressions/"$target" -type f | wc -l) inputs pass"
    fi

    corpus=$work/corpus/$target
    mkdir -p "$corpus" "$work/artifacts/$target"
    cp fuzz/corpus/"$target"/* "$corpus"/
    options=(-max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=2
             -artifact_prefix="$work/artifacts/$target/")
    if [ -f "fuzz/$target.dict" ]; then
        options+=(-dict="fuzz/$target.dict")
    fi
    status=0
    "$binary" "${options[@]}" "$corpus" >"$work/$target.log" 2>&1 || status=$?
    # The last status line: executions, coverage, corpus and speed.
    grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$work/$target.log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
        "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        grep -E 'ERROR|SUMMARY|invariant|Test unit written' "$work/$target.log" || true
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "== fuzzing failed:$failed (logs and crash inputs in $work)"
    exit 1
fi
rm -rf "$work"
echo "== fuzzing passed"
