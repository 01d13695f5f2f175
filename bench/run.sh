#!/usr/bin/env bash
# Builds the agent and the benchmark programs in BUILD_DIR (default build)
# and prints the performance table: the gateway link against a bare loopback
# server, block decoding, status answers and the idle footprint. Needs root
# (port 799). Arguments go to bench_table, e.g. --idle-seconds 10 or --quick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
generator=()
if command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then
    generator=(-G Ninja)
fi
cmake -S . -B "$build" "${generator[@]}" -DQUORVANT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quorvant bench_table bench_baseline_server bench_decode
exec "$build/bench/bench_table" "$@"
