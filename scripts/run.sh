#!/usr/bin/env bash
# Sets up, builds and runs the agent in the foreground on the sample data
# folder (examples/Balvix), with its trace on the terminal. Ctrl+C stops it.
# A different data folder: ALLUSERSPROFILE=/some/dir (files in /some/dir/Balvix/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build
cmake -S . -B build -G Ninja -DQUORVANT_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quorvant

if [ -z "${ALLUSERSPROFILE:-}" ]; then
    ALLUSERSPROFILE=$(mktemp -d /tmp/quorvant-demo-XXXXXX)
    cp -r examples/Balvix "$ALLUSERSPROFILE/Balvix"
    export ALLUSERSPROFILE
    echo "data folder: $ALLUSERSPROFILE/Balvix/"
fi
exec build/src/quorvant -debug
