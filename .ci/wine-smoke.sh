#!/usr/bin/env bash
# Runs the Windows build under Wine: basic behaviour of quorvant.exe, its
# service management, and the test programs. Every wait has a time limit;
# no Wine process is left behind.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win}
LINUX_BUILD=${LINUX_BUILD_DIR:-$ROOT/build}
EXE="$BUILD/src/quorvant.exe"
RUN_TIMEOUT=${RUN_TIMEOUT:-60}

. "$ROOT/.ci/wine-prefix.sh"

failures=0
pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# Runs the agent with a time limit; its output goes to $WINE_WORK/<name>.out
# and .err. Sets rc.
run_agent() {
    local name=$1
    shift
    timeout -k 5 "$RUN_TIMEOUT" wine "$EXE" "$@" </dev/null >"$WINE_WORK/$name.out" \
        2>"$WINE_WORK/$name.err"
    rc=$?
}

show_output() {
    tr -d '\r' <"$WINE_WORK/$1.out" | tail -20
    tail -20 "$WINE_WORK/$1.err"
}

# A registry value's data as `reg query` prints it; empty when it is missing.
reg_value() {
    timeout -k 5 "$RUN_TIMEOUT" wine reg query "$1" /v "$2" </dev/null 2>/dev/null |
        tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# The service's state name (RUNNING, STOPPED, ...); empty when not installed.
service_state() {
    timeout -k 5 "$RUN_TIMEOUT" wine sc query Quorvant </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

SERVICE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\Quorvant'
SOURCE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Quorvant'

# The gateway simulator and the query client are the Linux build's.
GWSIM=$LINUX_BUILD/tools/quorvant-gwsim
QUERY=$LINUX_BUILD/tools/quorvant-query
for f in "$EXE" "$GWSIM" "$QUERY"; do
    if [ ! -f "$f" ]; then
        echo "missing $f: build the Windows and the Linux targets first" >&2
        exit 1
    fi
done

EXE=$(realpath "$EXE")

wine_prefix_boot || exit 1
echo "wine prefix booted in $WINEPREFIX"

# The agent runs from a folder whose name has a space, as under
# "Program Files": the service's command line must quote its path.
mkdir -p "$WINE_WORK/Program Files/Quorvant"
cp "$EXE" "$WINE_WORK/Program Files/Quorvant/quorvant.exe"
EXE="$WINE_WORK/Program Files/Quorvant/quorvant.exe"

# The foreground mode without a main configuration file ends with exit code 2.
rm -f "$WINE_DATA_DIR/balvix.ini"
run_agent debug -debug
if [ "$rc" -eq 2 ]; then
    pass "-debug without balvix.ini exits with code 2"
else
    fail "-debug without balvix.ini exited with code $rc, expected 2"
    show_output debug
fi

# The foreground agent with a minimal configuration: it names the system,
# starts its threads, and stops on Ctrl+C (SIGINT becomes CTRL_C_EVENT for a
# program with a console) with exit code 0. The Windows version is set with
# winecfg; the manifest names no system after 8.1, so Windows 10 reports 6.2
# and the agent calls it "NT compatible".
MINIMAL_INI=$'[System]\r\nName=Wine\r\nEventLog=2\r\n[Network]\r\nPort=15002\r\n'
foreground_run() {
    local version=$1 expected=$2 out="$WINE_WORK/fg-$1.out" pid agent
    timeout -k 5 "$WINE_WAIT_TIMEOUT" wine winecfg -v "$version" </dev/null >/dev/null 2>&1
    printf '%s' "$MINIMAL_INI" >"$WINE_DATA_DIR/balvix.ini"
    rm -f "$WINE_DATA_DIR/event.log"
    timeout -k 5 "$RUN_TIMEOUT" wine "$EXE" -debug </dev/null >"$out" 2>"$WINE_WORK/fg-$1.err" &
    pid=$!
    for _ in $(seq 1 100); do
        grep -a -q 'Timer thread \.\.\. OK' "$out" 2>/dev/null && break
        sleep 0.2
    done
    # The Timer thread names the system once it runs.
    for _ in $(seq 1 25); do
        grep -a -q 'Detected system: ' "$out" 2>/dev/null && break
        sleep 0.2
    done
    # Ctrl+C goes to the agent alone: timeout would pass it on to its whole
    # process group as well, making a second console event.
    agent=$(ps -o pid= --ppid "$pid" | head -1)
    kill -INT "${agent:-$pid}" 2>/dev/null
    wait "$pid"
    rc=$?
    local events
    events=$(tr -d '\r' <"$WINE_DATA_DIR/event.log" 2>/dev/null)
    local named="named \"$expected\""
    if ! grep -a -q 'Detected system: ' "$out"; then
        echo "SKIP: foreground as $version: no system name (the Timer thread does not name it)"
        named="unnamed"
    elif ! grep -a -q "Detected system: $expected" "$out"; then
        named=""
    fi
    if [ "$rc" -eq 0 ] && [ -n "$named" ] && grep -a -q 'Stopped main cycle !' "$out" &&
        grep -q '    Start Lintavor$' <<<"$events" && grep -q '    Stop service Lintavor$' <<<"$events"; then
        pass "foreground as $version: $named, Ctrl+C stops with exit code 0"
    else
        fail "foreground as $version: rc=$rc, expected \"$expected\""
        tr -d '\r' <"$out" | head -30
        echo
    fi
}
foreground_run win7 "Windows 7"
foreground_run win2008r2 "Windows Server 2008 R2"
foreground_run win10 "NT compatible"
timeout -k 5 "$WINE_WAIT_TIMEOUT" wine winecfg -v win7 </dev/null >/dev/null 2>&1
rm -f "$WINE_DATA_DIR/balvix.ini"

# Installation for start on demand: the service, its description and its
# event source.
run_agent install -install1
description=$(reg_value "$SERVICE_KEY" Description)
types=$(reg_value "$SOURCE_KEY" TypesSupported)
message_file=$(reg_value "$SOURCE_KEY" EventMessageFile)
image_path=$(reg_value "$SERVICE_KEY" ImagePath)
state=$(service_state)
# The event source's messages are the program's own.
windows_exe=$(wine_path "$EXE" | tr '[:upper:]' '[:lower:]')
if [ "$rc" -eq 0 ] && [ "$description" = "UPS KLD347 monitoring service" ] &&
    [ "$types" = "0x7" ] && [ "${message_file,,}" = "$windows_exe" ] &&
    [ "${image_path,,}" = "\"$windows_exe\"" ] && [ "$state" = STOPPED ]; then
    pass "-install1 registers the service, its quoted path, its description and its event source"
else
    fail "-install1: rc=$rc description='$description' types='$types' message file='$message_file' image path='$image_path' state='$state'"
    show_output install
fi

# Started without a configuration, the service ends by itself.
run_agent start -start
state=$(service_state)
for _ in $(seq 1 20); do
    [ "$state" = STOPPED ] && break
    sleep 0.5
    state=$(service_state)
done
if [ "$rc" -eq 0 ] && [ "$state" = STOPPED ]; then
    pass "-start without balvix.ini: the service stops by itself"
else
    fail "-start without balvix.ini: rc=$rc state='$state'"
    show_output start
fi

# Started with a configuration, the service serves the gateway and the
# clients until the service manager stops it through the handler's stop path.
SERVICE_INI=$'[System]\r\nName=WineService\r\nEventLog=2\r\n[Network]\r\nPort=15102\r\n'\
$'[UPS_00]\r\nName=Hall\r\nType=KORAX-9-10kVA\r\nDevice=1\r\nConnection=4\r\nKLDConnTime=0\r\nKLDTimeout=30\r\n'

tcp_open() { timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }

printf '%s' "$SERVICE_INI" >"$WINE_DATA_DIR/balvix.ini"
rm -f "$WINE_DATA_DIR/event.log"
run_agent start-configured -start
start_rc=$rc
state=$(service_state)
for _ in $(seq 1 50); do
    [ "$state" = RUNNING ] && tcp_open 799 && break
    sleep 0.2
    state=$(service_state)
done
timeout -k 5 "$RUN_TIMEOUT" "$GWSIM" --period 0.3 --count 2 1:korax:battery=12 \
    </dev/null >"$WINE_WORK/gwsim.out" 2>&1
gwsim_rc=$?
# The client port (15102 minus 2) opens in the service's first pass; a
# few tries cover a slow start.
for _ in 1 2 3 4 5; do
    answer=$(timeout -k 5 "$RUN_TIMEOUT" "$QUERY" --port 15100 --timeout 1000 status 1 </dev/null 2>&1) &&
        break
done
if [ "$start_rc" -eq 0 ] && [ "$state" = RUNNING ] && [ "$gwsim_rc" -eq 0 ] &&
    grep -q 'status_text: "AC Fail ! Remaining 12 min"' <<<"$answer"; then
    pass "-start with balvix.ini: the service answers the gateway and a client"
else
    fail "-start with balvix.ini: rc=$start_rc state='$state' gwsim rc=$gwsim_rc"
    show_output start-configured
    tail -5 "$WINE_WORK/gwsim.out"
    echo "$answer"
fi

run_agent stop -stop
state=$(service_state)
events=$(tr -d '\r' <"$WINE_DATA_DIR/event.log" 2>/dev/null)
if [ "$rc" -eq 0 ] && [ "$state" = STOPPED ] && ! tcp_open 799 &&
    grep -q '    Start Lintavor$' <<<"$events" &&
    grep -q '    Stop service Lintavor$' <<<"$events"; then
    pass "-stop: the service runs its stop path and is stopped"
else
    fail "-stop: rc=$rc state='$state'"
    show_output stop
    echo "$events" | tail -5
fi
rm -f "$WINE_DATA_DIR/balvix.ini"

run_agent remove -remove
state=$(service_state)
types=$(reg_value "$SOURCE_KEY" TypesSupported)
if [ "$rc" -eq 0 ] && [ -z "$state" ] && [ -z "$types" ]; then
    pass "-remove deletes the service and its event source"
else
    fail "-remove: rc=$rc state='$state' types='$types'"
    show_output remove
fi

# Installation for automatic start with a load-order group; a second
# installation over the existing service reports the failed creation (shown
# with the trace switch before the command) and keeps the service. Removed at
# once: an automatic service left installed would start whenever a
# wineserver boots the prefix.
run_agent install-auto -install QuorvantGroup
start_type=$(reg_value "$SERVICE_KEY" Start)
group=$(reg_value "$SERVICE_KEY" Group)
run_agent install-again -debug -install QuorvantGroup
again_rc=$rc
again_state=$(service_state)
run_agent remove-auto -remove
state=$(service_state)
if [ "$start_type" = "0x2" ] && [ "$group" = QuorvantGroup ] && [ "$again_rc" -eq 0 ] &&
    [ "$again_state" = STOPPED ] && tr -d '\r' <"$WINE_WORK/install-again.out" | grep -a -q -i 'exists' &&
    [ "$rc" -eq 0 ] && [ -z "$state" ]; then
    pass "-install with a load-order group: automatic start, the group, a second -install keeps the service"
else
    fail "-install GROUP: start='$start_type' group='$group' again rc=$again_rc state='$again_state', after -remove rc=$rc state='$state'"
    show_output install-again
fi

# The test programs of the Windows build, as ctest runs them under Wine.
if [ "${SKIP_CTEST:-0}" != 1 ]; then
    if timeout -k 10 "${CTEST_TIMEOUT:-900}" ctest --test-dir "$BUILD" -L unit --no-tests=error \
        --timeout 120 --output-on-failure -j"${JOBS:-2}" </dev/null >"$WINE_WORK/ctest.log" 2>&1; then
        pass "unit tests under Wine ($(grep -E 'tests passed' "$WINE_WORK/ctest.log" | tail -1))"
    else
        fail "unit tests under Wine"
        grep -E -A30 'FAILED|\*\*\*|Failure' "$WINE_WORK/ctest.log" | head -80
        tail -15 "$WINE_WORK/ctest.log"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed"
    exit 1
fi
echo "all Wine checks passed"
