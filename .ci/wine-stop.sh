#!/usr/bin/env bash
# Repeats the agent's stop paths under Wine and fails on any end that is not
# clean: Ctrl+C in the foreground (exit code 0, the main loop's last line)
# and the service manager's stop (the service STOPPED, its process gone, the
# gateway port free), each with the gateway link idle and active. Wine's own
# report of a fault (its "Unhandled" exception line or a backtrace) counts
# as a failure wherever it appears.
#
#   STOP_ROUNDS     rounds per case (default 25); the four cases alternate
#   STOP_SECONDS    the whole run's limit (default 900)
#   STOP_BUSY=1     keeps both cores busy with two spinning processes
#   STOP_WINEDEBUG  Wine's trace channels for the foreground runs
#
# The agent binds the gateway port 799, so the script runs in a private
# network namespace, with its wineserver started inside it.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win}
LINUX_BUILD=${LINUX_BUILD_DIR:-$ROOT/build}
ROUNDS=${STOP_ROUNDS:-25}
LIMIT=${STOP_SECONDS:-900}

if [ "${QUORVANT_IN_NAMESPACE:-}" != 1 ]; then
    export QUORVANT_IN_NAMESPACE=1
    exec timeout -k 10 "$LIMIT" unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' \
        "$0" "$@"
fi

EXE="$BUILD/src/quorvant.exe"
GWSIM=$LINUX_BUILD/tools/quorvant-gwsim
for f in "$EXE" "$GWSIM"; do
    if [ ! -f "$f" ]; then
        echo "missing $f: build the Windows and the Linux targets first" >&2
        exit 1
    fi
done
EXE=$(realpath "$EXE")

. "$ROOT/.ci/wine-prefix.sh"

# Wine prints an unhandled exception of the program and, without a
# debugger to attach, a backtrace; these lines mark a crash.
FAULT_PATTERN='Unhandled exception|Unhandled page fault|page fault on|Backtrace:|wine: .*signal|err:seh|Assertion'

helpers=()
feeder=""
stop_helpers() {
    [ -n "$feeder" ] && kill "$feeder" 2>/dev/null && wait "$feeder" 2>/dev/null
    feeder=""
    local pid
    for pid in "${helpers[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    helpers=()
}
cleanup() {
    stop_helpers
    wine_prefix_teardown
}

wine_prefix_boot || exit 1
trap cleanup EXIT
# The foreground runs may trace more (STOP_WINEDEBUG=-all,+seh shows every
# exception Wine dispatches); keep "-all" first.
export WINEDEBUG=${STOP_WINEDEBUG:-$WINEDEBUG}
if [ "${STOP_BUSY:-0}" = 1 ]; then
    for _ in 1 2; do
        bash -c 'while :; do :; done' &
        helpers+=($!)
    done
fi

INI=$'[System]\r\nName=StopLoop\r\nEventLog=2\r\n[Network]\r\nPort=15002\r\n'\
$'[UPS_00]\r\nName=Hall\r\nType=KORAX-9-10kVA\r\nDevice=1\r\nConnection=4\r\nKLDConnTime=0\r\nKLDTimeout=30\r\n'
printf '%s' "$INI" >"$WINE_DATA_DIR/balvix.ini"

port_799_open() { timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/799' 2>/dev/null; }

# The gateway simulator exchanging with the agent without a pause, until
# stopped: the link is busy when the stop comes.
start_feeder() {
    "$GWSIM" --period 0.05 1:korax:battery=12 </dev/null >/dev/null 2>&1 &
    feeder=$!
}
stop_feeder() {
    [ -n "$feeder" ] && kill "$feeder" 2>/dev/null && wait "$feeder" 2>/dev/null
    feeder=""
}

service_state() {
    timeout -k 5 30 wine sc query Quorvant </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

# A fault that Wine cannot turn into an exception (during the process's
# end, for one) kills the process with SIGSEGV; the kernel logs it. That is
# the only trace a crashing service leaves, since it reported STOPPED before.
kernel_lines() { dmesg 2>/dev/null | wc -l; }
kernel_seen=$(kernel_lines)
kernel_fault_check() {
    local now faults
    now=$(kernel_lines)
    faults=$(dmesg 2>/dev/null | tail -n "+$((kernel_seen + 1))" | grep -a -E 'quorvant\.exe\[[0-9]+\]:? (segfault|trap)' || true)
    kernel_seen=$now
    if [ -n "$faults" ]; then
        report_failure "$1: the kernel saw the agent fault"
        echo "$faults"
    fi
}

failures=0
rounds_done=0
# Ctrl+C ends the agent about two seconds later (one second in the stop
# sequence, one before the main loop's quit); far longer means it hung.
STOP_TIME_LIMIT_MS=10000
stop_ms_min=""
stop_ms_max=0
note_stop_time() {
    [ -z "$stop_ms_min" ] || [ "$1" -lt "$stop_ms_min" ] && stop_ms_min=$1
    [ "$1" -gt "$stop_ms_max" ] && stop_ms_max=$1
    if [ "$1" -gt "$STOP_TIME_LIMIT_MS" ]; then
        report_failure "Ctrl+C took $1 ms to end the agent"
    fi
}
report_failure() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# One foreground run stopped by Ctrl+C. $1: idle or active.
foreground_round() {
    local link=$1 out="$WINE_WORK/fg.out" err="$WINE_WORK/fg.err" pid agent rc t0
    timeout -k 5 60 wine "$EXE" -debug </dev/null >"$out" 2>"$err" &
    pid=$!
    for _ in $(seq 1 100); do
        port_799_open && break
        sleep 0.1
    done
    [ "$link" = active ] && start_feeder && sleep 0.5
    # Ctrl+C to the agent alone; timeout would hand it on to the group.
    agent=$(ps -o pid= --ppid "$pid" | head -1)
    t0=$(date +%s%N)
    kill -INT "${agent:-$pid}" 2>/dev/null
    wait "$pid"
    rc=$?
    note_stop_time $((($(date +%s%N) - t0) / 1000000))
    stop_feeder
    if [ "$rc" -ne 0 ] || ! grep -a -q 'Stopped main cycle !' "$out" ||
        grep -a -E -q "$FAULT_PATTERN" "$err"; then
        report_failure "Ctrl+C, link $link: exit status $rc"
        tr -d '\r' <"$out" | tail -15
        tail -40 "$err"
    fi
}

# One service run stopped by the service manager. $1: idle or active.
service_round() {
    local link=$1 state
    timeout -k 5 30 wine sc start Quorvant </dev/null >/dev/null 2>&1
    for _ in $(seq 1 100); do
        port_799_open && break
        sleep 0.1
    done
    [ "$link" = active ] && start_feeder && sleep 0.5
    timeout -k 5 30 wine sc stop Quorvant </dev/null >/dev/null 2>&1
    for _ in $(seq 1 100); do
        state=$(service_state)
        [ "$state" = STOPPED ] && ! port_799_open && break
        sleep 0.1
    done
    stop_feeder
    if [ "$state" != STOPPED ] || port_799_open; then
        report_failure "service stop, link $link: state '$state', port 799 $(port_799_open && echo open || echo closed)"
    fi
    if grep -a -E -q "$FAULT_PATTERN" "$WINE_WORK/wine-sys.log"; then
        report_failure "service stop, link $link: Wine reported a fault"
        grep -a -E -A30 "$FAULT_PATTERN" "$WINE_WORK/wine-sys.log" | head -60
        : >"$WINE_WORK/wine-sys.log"
    fi
}

timeout -k 5 60 wine "$EXE" -install1 </dev/null >/dev/null 2>&1
if [ -z "$(service_state)" ]; then
    report_failure "the service could not be installed"
fi

started=$(date +%s)
deadline=$((started + LIMIT - 60))
for round in $(seq 1 "$ROUNDS"); do
    for case in "foreground idle" "foreground active" "service idle" "service active"; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            break 2
        fi
        ${case% *}_round "${case#* }"
        kernel_fault_check "$case"
    done
    rounds_done=$round
done
elapsed=$(($(date +%s) - started))

timeout -k 5 60 wine "$EXE" -remove </dev/null >/dev/null 2>&1
echo "stop paths: $rounds_done rounds of 4 cases ($((rounds_done * 4)) stops) in $elapsed s, busy cores: ${STOP_BUSY:-0}"
echo "Ctrl+C to the agent's end: ${stop_ms_min:-?} to $stop_ms_max ms"
if [ "$rounds_done" -lt "$ROUNDS" ]; then
    report_failure "only $rounds_done of $ROUNDS rounds within the time limit"
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures unclean stop(s)"
    exit 1
fi
echo "every stop was clean"
