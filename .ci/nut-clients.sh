#!/usr/bin/env bash
# The bridge proven with the real NUT clients and a real Prometheus server:
# the agent, fed by the gateway simulator, is polled by quorvant-bridge, and
#  - upsc lists the units and the variables of a KORAX and a VELDA unit and
#    follows ups.status through OL, OB, OB LB, BYPASS and OVER;
#  - upsmon as a secondary runs its shutdown command after on-battery with
#    low battery, and not before; a primary setting FSD makes a secondary act;
#  - PyNUTClient reads the same variables as upsc;
#  - Prometheus scrapes the bridge and its query API returns the status series;
#  - a unit whose gateway link times out is stale for upsc and comes back.
# Everything runs in a private network namespace on loopback, every step
# under a time limit, and every process started here is killed on exit.
#   BUILD=build bash .ci/nut-clients.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
if [ -z "${QUORVANT_NUT_INSIDE:-}" ]; then
    bash scripts/deps.sh nut
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANT_TESTS=ON >/dev/null
    fi
    cmake --build "$build" -j"$(nproc)" --target quorvant quorvant-gwsim quorvant-bridge >/dev/null
    exec timeout 900 unshare -n env QUORVANT_NUT_INSIDE=1 BUILD="$build" bash "$0" "$@"
fi

ip link set lo up
agent_bin=$PWD/$build/src/quorvant
gwsim_bin=$PWD/$build/tools/quorvant-gwsim
bridge_bin=$PWD/$build/tools/quorvant-bridge
upsmon_bin=/lib/nut/upsmon # the packaged wrapper only runs with the system's nut.conf
python=/usr/bin/python3    # the interpreter python3-nut installs into

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvant-nut.XXXXXX")
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            echo "---- $log"
            tail -n 30 "$log"
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
pass() { echo "ok: $*"; }

korax="korax-server-room"
velda="velda-office"

mkdir -p "$work/Balvix" "$work/nut" "$work/prom"
cat >"$work/Balvix/balvix.ini" <<'INI'
[System]
Name=NUT clients test
EventLog=0
[Network]
Port=5002
[UPS_00]
Name=KORAX Server Room
Type=KORAX-9-10kVA
Serial=KX10-000101
Connection=4
Device=1
KLDConnTime=0
KLDTimeout=3
[UPS_01]
Name=VELDA Office
Type=VELDA-9-3kVA-x
Serial=VD03-000202
Connection=4
Device=2
KLDConnTime=0
KLDTimeout=3
INI
cat >"$work/users" <<'USERS'
[monsec]
    password = "sec pass"
    upsmon secondary
[monpri]
    password = pripass
    upsmon primary
USERS

start() { # NAME COMMAND...: runs in the background, output to NAME.log
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
    last_pid=$!
}

# Waits up to SECONDS for COMMAND to succeed.
wait_for() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

var() { timeout 5 upsc "$1@127.0.0.1" "$2" 2>/dev/null; }
status_is() { [ "$(var "$1" ups.status)" = "$2" ]; }
status_has() { [[ " $(var "$1" ups.status) " == *" $2 "* ]]; }

# The simulator plays both units in the states given; a new state restarts it.
sim_pid=""
simulate() { # KORAX-SETTINGS VELDA-SETTINGS (either may be "none")
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    local units=()
    [ "$1" = none ] || units+=("1:korax:$1")
    [ "$2" = none ] || units+=("2:velda:$2")
    start gwsim "$gwsim_bin" --period 0.3 "${units[@]}"
    sim_pid=$last_pid
}

start agent env ALLUSERSPROFILE="$work" "$agent_bin" -debug
simulate online online
start bridge "$bridge_bin" --ini "$work/Balvix/balvix.ini" --users "$work/users" \
    --interval 0.5 --timeout 500 --stale-after 2 --metrics-listen 127.0.0.1:9108
wait_for 20 status_is $korax OL || fail "upsc never saw $korax on line"
wait_for 20 status_is $velda OL || fail "upsc never saw $velda on line"

# ---- upsc: units and variables
listed=$(timeout 5 upsc -l 127.0.0.1 2>/dev/null | sort | tr '\n' ' ')
[ "$listed" = "$korax $velda " ] || fail "upsc -l listed: $listed"
pass "upsc -l lists $listed"

expect_vars() { # UNIT VAR...
    local unit=$1
    shift
    local listing
    listing=$(timeout 5 upsc "$unit@127.0.0.1" 2>/dev/null)
    for v in "$@"; do
        grep -q "^$v: ." <<<"$listing" || fail "upsc $unit has no $v:"$'\n'"$listing"
    done
    pass "upsc $unit lists $(wc -l <<<"$listing") variables: $*"
}
common="device.type device.description driver.name driver.version ups.status ups.model
        ups.serial ups.firmware output.voltage ups.load ups.realpower"
# shellcheck disable=SC2086
expect_vars $korax $common battery.runtime output.current ups.power.nominal ups.realpower.nominal
[ "$(var $korax ups.serial)" = KX10-000101 ] || fail "KORAX serial: $(var $korax ups.serial)"
[ "$(var $korax device.description)" = "KORAX Server Room" ] || fail "KORAX description"
simulate online battery=12
wait_for 10 status_is $velda OB || fail "VELDA never on battery"
# shellcheck disable=SC2086
expect_vars $velda $common battery.runtime
[ "$(var $velda battery.runtime)" = 720 ] || fail "VELDA runtime: $(var $velda battery.runtime)"

# ---- upsc follows the status
for step in "online:OL" "battery=10:OB" "lowbatt=3:OB LB" "bypass:BYPASS" "overload:OVER"; do
    settings=${step%%:*}
    words=${step#*:}
    simulate "$settings" "$settings"
    for unit in $korax $velda; do
        if [ "$words" = OL ] || [ "$words" = OB ] || [ "$words" = "OB LB" ]; then
            wait_for 10 status_is "$unit" "$words" || fail "$unit: '$(var "$unit" ups.status)', not '$words'"
        else
            wait_for 10 status_has "$unit" "$words" || fail "$unit: '$(var "$unit" ups.status)', no $words"
        fi
    done
    pass "upsc follows $settings: $(var $korax ups.status) / $(var $velda ups.status)"
done

# ---- PyNUTClient reads what upsc reads
simulate online online
wait_for 10 status_is $korax OL || fail "KORAX not back on line"
wait_for 10 status_is $velda OL || fail "VELDA not back on line"
for unit in $korax $velda; do
    from_upsc=$(timeout 5 upsc "$unit@127.0.0.1" 2>/dev/null | sort)
    from_python=$(timeout 10 "$python" - "$unit" <<'PY'
import sys
import PyNUT
client = PyNUT.PyNUTClient(host="127.0.0.1", port=3493)
unit = sys.argv[1].encode()
assert unit in client.GetUPSList(), client.GetUPSList()
for name, value in sorted(client.GetUPSVars(sys.argv[1]).items()):
    name = name.decode() if isinstance(name, bytes) else name
    value = value.decode() if isinstance(value, bytes) else value
    print(f"{name}: {value}")
PY
    ) || fail "PyNUTClient could not read $unit"
    from_python=$(sort <<<"$from_python")
    # battery.runtime may move between the two reads; every name must match.
    [ "$(cut -d: -f1 <<<"$from_upsc")" = "$(cut -d: -f1 <<<"$from_python")" ] ||
        fail "PyNUTClient and upsc differ for $unit:"$'\n'"$from_upsc"$'\n'"--"$'\n'"$from_python"
    [ "$(grep ups.status <<<"$from_python")" = "ups.status: OL" ] || fail "PyNUTClient status"
    pass "PyNUTClient reads the $(wc -l <<<"$from_python") variables of $unit"
done

# ---- upsmon as a secondary: acts on OB LB, not before
upsmon_conf() { # NAME MONITOR-LINE
    mkdir -p "$work/nut/$1"
    echo "MODE=netclient" >"$work/nut/$1/nut.conf"
    cat >"$work/nut/$1/upsmon.conf" <<CONF
$2
MINSUPPLIES 1
SHUTDOWNCMD "/bin/touch $work/nut/$1/shutdown"
POWERDOWNFLAG $work/nut/$1/killpower
POLLFREQ 1
POLLFREQALERT 1
HOSTSYNC 1
DEADTIME 10
FINALDELAY 0
RUN_AS_USER root
CONF
    chmod 600 "$work/nut/$1/upsmon.conf"
}
# upsmon run as root writes /run/nut/upsmon.pid whatever its environment
# says, and refuses to start while that file names a running upsmon: each
# one gets a /run/nut of its own in a mount namespace of its own.
upsmon_start() { # NAME
    mkdir -p /run/nut
    start "upsmon-$1" unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=0775 tmpfs /run/nut && exec "$@"' upsmon \
        env NUT_CONFPATH="$work/nut/$1" NUT_STATEPATH="$work/nut/$1" \
        NUT_ALTPIDPATH="$work/nut/$1" "$upsmon_bin" -D -p
    eval "upsmon_$1=$last_pid"
}
numlogins() { # UNIT
    exec 3<>/dev/tcp/127.0.0.1/3493
    printf 'GET NUMLOGINS %s\n' "$1" >&3
    local line
    read -r -t 3 line <&3
    exec 3<&-
    echo "${line##* }"
}
numlogins_is() { [ "$(numlogins "$1")" = "$2" ]; }

upsmon_conf sec1 "MONITOR $korax@127.0.0.1 1 monsec \"sec pass\" secondary"
upsmon_start sec1
wait_for 15 numlogins_is $korax 1 || fail "upsmon secondary did not log in"
sleep 3
[ ! -e "$work/nut/sec1/shutdown" ] || fail "upsmon shut down while on line"
simulate battery=10 online
wait_for 10 status_is $korax OB || fail "KORAX not on battery"
sleep 3
[ ! -e "$work/nut/sec1/shutdown" ] || fail "upsmon shut down on battery without low battery"
pass "upsmon secondary stays up on line and on battery alone"
simulate lowbatt=2 online
wait_for 10 status_is $korax "OB LB" || fail "KORAX not on low battery"
t0=$(date +%s%N)
wait_for 10 test -e "$work/nut/sec1/shutdown" || fail "upsmon secondary did not act on OB LB"
# A secondary waits HOSTSYNC (1 s) for its primary's FSD before it acts alone.
pass "upsmon secondary ran its shutdown command $((($(date +%s%N) - t0) / 1000000)) ms after upsc saw OB LB (POLLFREQ 1 s, HOSTSYNC 1 s)"

# ---- a primary setting FSD makes a secondary act
simulate online online
upsmon_conf sec2 "MONITOR $velda@127.0.0.1 1 monsec \"sec pass\" secondary"
upsmon_conf pri "MONITOR $velda@127.0.0.1 1 monpri pripass primary"
upsmon_start sec2
upsmon_start pri
wait_for 15 numlogins_is $velda 2 || fail "the two upsmon did not log in: $(numlogins $velda)"
sleep 2
[ ! -e "$work/nut/sec2/shutdown" ] || fail "secondary shut down before FSD"
# shellcheck disable=SC2154
timeout 5 "$upsmon_bin" -c fsd -P "$upsmon_pri" >/dev/null 2>&1 || kill -USR1 "$upsmon_pri"
wait_for 15 test -e "$work/nut/sec2/shutdown" || fail "FSD of the primary did not reach the secondary"
status_has $velda FSD || fail "ups.status has no FSD: $(var $velda ups.status)"
wait_for 15 test -e "$work/nut/pri/shutdown" || fail "the primary did not shut down after FSD"
pass "primary FSD: the secondary acted, ups.status is '$(var $velda ups.status)'"

# ---- Prometheus scrapes the bridge
cat >"$work/prom/prometheus.yml" <<'PROM'
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: quorvant
    static_configs:
      - targets: ['127.0.0.1:9108']
PROM
start prometheus prometheus --config.file="$work/prom/prometheus.yml" \
    --storage.tsdb.path="$work/prom/data" --web.listen-address=127.0.0.1:9090
series() {
    curl -s --max-time 3 -G --data-urlencode 'query=quorvant_ups_status_code' \
        http://127.0.0.1:9090/api/v1/query |
        "$python" -c '
import json, sys
answer = json.load(sys.stdin)
names = sorted(r["metric"]["name"] for r in answer["data"]["result"])
print(" ".join(names))'
}
has_series() { [ "$(series)" = "KORAX Server Room VELDA Office" ]; }
wait_for 60 has_series || fail "Prometheus has no status series: $(series)"
up=$(curl -s --max-time 3 -G --data-urlencode 'query=up{job="quorvant"}' \
    http://127.0.0.1:9090/api/v1/query)
grep -q '"value":\[[0-9.]*,"1"\]' <<<"$up" || fail "Prometheus target not up: $up"
pass "Prometheus scrapes the bridge: status series of $(series)"

# ---- a unit whose link times out is stale, and comes back
simulate none online
stale() {
    local answer
    answer=$(timeout 5 upsc "$korax@127.0.0.1" ups.status 2>&1) || true
    [[ "$answer" == *"Error: Data stale"* ]]
}
t0=$SECONDS
wait_for 20 stale || fail "$korax never became stale: $(var $korax ups.status)"
pass "$korax is stale for upsc $((SECONDS - t0)) s after its link went silent"
status_is $velda "FSD OL" || fail "$velda suffered from the other unit's time-out: $(var $velda ups.status)"
simulate online online
wait_for 20 status_is $korax OL || fail "$korax did not come back"
pass "$korax is back: $(var $korax ups.status)"
echo "all NUT client checks passed"
