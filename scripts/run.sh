#!/usr/bin/env bash
# Sets up, builds and runs the whole path on the sample data folder
# (examples/Balvix): the agent in the foreground with its trace on the
# terminal, quorvant-gwsim playing the gateway for the sample units, and
# quorvant-query printing each unit's status every few seconds.
# Ctrl+C stops everything.
#   ALLUSERSPROFILE=/some/dir  uses /some/dir/Balvix/ as the data folder
#   QUORVANT_DEMO_TRACE=0      hides the agent's trace (only the status lines)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build
cmake -S . -B build-run -G Ninja -DQUORVANT_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target quorvant quorvant-gwsim quorvant-query

agent=build-run/src/quorvant
gwsim=build-run/tools/quorvant-gwsim
query=build-run/tools/quorvant-query

# The gateway port is 799: below 1024, so binding it needs privilege.
unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$(id -u)" -ne 0 ] && [ "$unprivileged_start" -gt 799 ] &&
    ! getcap "$agent" 2>/dev/null | grep -q cap_net_bind_service; then
    cat >&2 <<MSG
The agent listens on TCP port 799, which only a privileged process may bind.
Run this command as root, or allow the agent to bind low ports once:
    sudo setcap cap_net_bind_service=+ep $agent
and run it again.
MSG
    exit 1
fi
if (exec 3<>/dev/tcp/127.0.0.1/799) 2>/dev/null; then
    echo "Something already listens on TCP port 799 (another agent?). Stop it first:" >&2
    echo "    ss -ltnp 'sport = :799'" >&2
    exit 1
fi

if [ -z "${ALLUSERSPROFILE:-}" ]; then
    ALLUSERSPROFILE=$(mktemp -d /tmp/quorvant-demo-XXXXXX)
    cp -r examples/Balvix "$ALLUSERSPROFILE/Balvix"
    export ALLUSERSPROFILE
fi
data="$ALLUSERSPROFILE/Balvix"
udp_port=$(( ($(sed -n 's/^Port=\([0-9]*\).*/\1/p' "$data/balvix.ini" | head -n1) - 2 + 65536) % 65536 ))
echo "data folder: $data/   gateway port: 799   client port: $udp_port"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# The gateway: unit 1 on line, unit 2 (VELDA) on battery, unit 3 on bypass.
"$gwsim" --period 2 1:korax:online 2:velda:battery=25 3:korax:bypass:phases=3:rating=40 \
    >"$data/gwsim.log" 2>&1 &
pids+=($!)

# The monitoring client: each unit's status every five seconds.
(
    sleep 4
    while true; do
        for unit in 1 2 3; do
            echo "[query] unit $unit: $("$query" --port "$udp_port" status "$unit" 2>&1 | tr '\n' ' ')"
        done
        sleep 5
    done
) &
pids+=($!)

if [ "${QUORVANT_DEMO_TRACE:-1}" = 0 ]; then
    "$agent" -debug >"$data/agent-trace.log" 2>&1
else
    "$agent" -debug
fi
